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
  menu: {
    askPet: '问问宠物',
    currentPet: '当前宠物：',
    noPet: '未选择',
    signIn: '扫码登录',
    settings: '设置',
    about: '关于 Purrlo',
    resetPosition: '移到右下角',
    quit: '退出',
  },
  signInFirst: '请先扫码登录',
  vipRequired: '请在手机 app 开启 vip 再使用吧',
  login: {
    title: '扫码登录桌宠',
    generating: '正在生成二维码…',
    codeCaption: '确认码 ',
    scanHint: '打开 Purrlo App，在“我的”或聊天“+”中扫一扫',
    expired: '二维码已失效，请刷新',
    refresh: '刷新二维码',
    close: '关闭',
    defaultNickname: 'Purrlo用户',
  },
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
