// What the pet window says to the user.
import type { BehaviourStateName } from './behaviour-table';

export const texts = {
  // Double-click reactions: the behaviour entered and the lines the pet may say.
  reactions: {
    happy: ['好舒服呀～', '再摸摸我', '我也喜欢你', '呼噜呼噜～'],
    roam: ['来玩呀！', '抓到你啦～', '一起玩一会儿', '今天也要有活力！'],
    curious: ['咦？什么声音？', '我发现动静了', '让我看看～', '保持警觉！'],
  },
  typingCareLabel: '键盘节奏关怀',
  typingCareHint: '点击打开对话并回复',
  // After the pet's name, when a newer version of its pack has replaced the one in use.
  packUpdated: '的专属动作已自动更新',
  reviewLabels: {
    idle: '静止',
    happy: '摸摸',
    eat: '吃饭',
    drink: '喝水',
    play: '玩耍',
    alert: '警觉',
    sleep: '睡觉',
    walk: '走路',
    typing: '敲键盘',
  } satisfies Partial<Record<BehaviourStateName, string>>,
} as const;
