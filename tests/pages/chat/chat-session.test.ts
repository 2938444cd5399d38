import { describe, expect, it } from 'vitest';

import { ChatSession, createChatState, type ChatPorts } from '../../../pages/src/chat/chat-session';
import { ACCOUNT_CHECK_STORAGE_KEY } from '../../../pages/src/shared/account-check';
import { DEVICE_PET_KEY } from '../../../pages/src/shared/current-pet';
import type {
  ChatMessage,
  EventMap,
  PetConversation,
} from '../../../pages/src/shared/host-protocol';
import { deferred, fakeHost, settle } from '../support/pet-fakes';

const conversation = (id: string, petIdentityId: string, avatar = ''): PetConversation => ({
  id,
  name: `宠物${id}`,
  petIdentityId,
  avatar,
  petType: 'cat',
  breed: '',
  animationReady: false,
  unreadCount: 0,
});

const history = (count: number, conversationId = 'c1'): ChatMessage[] =>
  Array.from({ length: count }, (_, index) => ({
    id: `${conversationId}-${index}`,
    role: index % 2 === 0 ? 'user' : 'assistant',
    text: `第${index}条`,
    createdAt: 1_700_000_000_000 + index * 60_000,
    petEventEvidence: null,
    mediaUrl: '',
    mediaType: '',
  }));

function setUp(options: { currentPet?: string; conversations?: PetConversation[] } = {}) {
  const host = fakeHost();
  const storage = new Map<string, string>();
  if (options.currentPet) storage.set(DEVICE_PET_KEY, options.currentPet);
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const busy: boolean[] = [];
  const scrolls: string[] = [];
  let now = 1_800_000_000_000;
  const dialogCalls: unknown[] = [];
  let dialogAnswer: string | null = null;
  const petWatchers = new Set<() => void>();
  const ports: ChatPorts = {
    invoke: host.invoke,
    listen: (async (event: string, handler: (payload: unknown) => void) => {
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    }) as ChatPorts['listen'],
    openFileDialog: async (dialog) => {
      dialogCalls.push(dialog);
      return dialogAnswer;
    },
    storage: {
      getItem: (key) => storage.get(key) ?? null,
      setItem: (key, value) => void storage.set(key, value),
    },
    watchCurrentPet: (changed) => {
      petWatchers.add(changed);
      return () => petWatchers.delete(changed);
    },
    now: () => (now += 1),
    random: () => 0.25,
    busy: { setBusy: (flag) => busy.push(flag), dispose: () => busy.push(false) },
    scroll: (mode) => scrolls.push(mode),
  };
  host.handle(
    'list_pet_conversations',
    () => options.conversations ?? [conversation('c1', 'p1'), conversation('c2', 'p2')],
  );
  host.handle('load_pet_conversation', (args) => history(2, String(args.conversationId)));
  host.handle('current_desktop_user', () => ({
    logged_in: true,
    uid: 'u',
    nickname: '主人',
    avatar: '',
    vip: true,
  }));
  host.handle('start_pet_ai', () => null);
  host.handle('cancel_pet_ai', () => null);
  const state = createChatState();
  const session = new ChatSession(state, ports);
  const emit = <E extends keyof EventMap>(event: E, payload: EventMap[E]) =>
    handlers.get(event)?.forEach((handler) => handler(payload));
  return {
    host,
    state,
    session,
    storage,
    busy,
    scrolls,
    emit,
    dialogCalls,
    answerDialog: (path: string | null) => (dialogAnswer = path),
    listeners: () =>
      [...handlers.values()].reduce((sum, set) => sum + set.size, 0) + petWatchers.size,
    // The pet window stores another current pet.
    switchPet: (petId: string) => {
      storage.set(DEVICE_PET_KEY, petId);
      petWatchers.forEach((changed) => changed());
    },
  };
}

async function started(options?: Parameters<typeof setUp>[0]) {
  const context = setUp(options);
  await context.session.start();
  await settle();
  return context;
}

async function sendQuestion(context: Awaited<ReturnType<typeof started>>, text: string) {
  context.state.input = text;
  await context.session.send();
  return context.state.requestId;
}

describe('opening the chat window', () => {
  it.each([
    ['by pet identity', 'p2', 'c2'],
    ['by conversation id', 'c2', 'c2'],
    ['falling back to the first', 'gone', 'c1'],
  ])('selects the current pet %s and loads its history', async (_, currentPet, selected) => {
    const { state, host } = await started({ currentPet });
    expect(state.selectedId).toBe(selected);
    expect(host.callsOf('load_pet_conversation')).toEqual([{ conversationId: selected }]);
    expect(state.messages.map((message) => message.id)).toEqual([`${selected}-0`, `${selected}-1`]);
    expect(state.loadingConversations).toBe(false);
    expect(state.loadingMessages).toBe(false);
  });

  it('says so when there is no pet to talk to', async () => {
    const { state, host } = await started({ conversations: [] });
    expect(state).toMatchObject({ selectedId: '', messages: [], error: '还没有可对话的宠物' });
    expect(host.callsOf('load_pet_conversation')).toEqual([]);
  });

  it('shows the failure text of the conversation list', async () => {
    const context = setUp();
    context.host.handle('list_pet_conversations', () => {
      throw new Error('请先扫码登录');
    });
    await context.session.start();
    expect(context.state).toMatchObject({ error: '请先扫码登录', loadingConversations: false });
  });

  it('prepares avatars that are not data addresses, clearing those that fail', async () => {
    const context = setUp({
      conversations: [
        conversation('c1', 'p1', 'https://media/a.png'),
        conversation('c2', 'p2', 'data:image/png;base64,AA'),
        conversation('c3', 'p3', 'https://media/broken.png'),
      ],
    });
    context.host.handle('prepare_event_image', (args) => {
      if (String(args.url).includes('broken')) throw new Error('404');
      return `data:image/png;base64,${String(args.url).length}`;
    });
    await context.session.start();
    await settle();
    expect(context.state.conversations.map((c) => c.avatar)).toEqual([
      'data:image/png;base64,19',
      'data:image/png;base64,AA',
      '',
    ]);
    expect(context.host.callsOf('prepare_event_image')).toHaveLength(2);
  });

  it('drops a conversation list overtaken by a newer load', async () => {
    const context = setUp();
    const slow = deferred<PetConversation[]>();
    context.host.handle('list_pet_conversations', () => slow.promise);
    const first = context.session.start();
    await settle();
    context.host.handle('list_pet_conversations', () => [conversation('c2', 'p2')]);
    await context.session.loadConversations();
    slow.resolve([conversation('c1', 'p1')]);
    await first;
    expect(context.state.selectedId).toBe('c2');
    expect(context.state.conversations.map((c) => c.id)).toEqual(['c2']);
  });

  it('keeps the pet picked in the window over reloads until the pet window changes its pet', async () => {
    const context = await started({ currentPet: 'p1' });
    await context.session.selectConversation('c2');
    context.session.reloadWhenIdle();
    await settle();
    expect(context.state.selectedId).toBe('c2');
    context.storage.set(DEVICE_PET_KEY, 'p1-new');
    context.host.handle('list_pet_conversations', () => [
      conversation('c1', 'p1-new'),
      conversation('c2', 'p2'),
    ]);
    context.session.reloadWhenIdle();
    await settle();
    expect(context.state.selectedId).toBe('c1');
  });
});

describe('following the pet window', () => {
  it('shows the new current pet as soon as the pet window switches, without a click', async () => {
    const context = await started({ currentPet: 'p1' });
    expect(context.state.selectedId).toBe('c1');
    context.switchPet('p2');
    await settle();
    expect(context.state.selectedId).toBe('c2');
    expect(context.state.messages.map((m) => m.id)).toEqual(['c2-0', 'c2-1']);
  });

  it('lets a reply being written finish, then follows the switch', async () => {
    const context = await started({ currentPet: 'p1' });
    const requestId = await sendQuestion(context, '在吗');
    context.switchPet('p2');
    await settle();
    expect(context.state.selectedId).toBe('c1');
    expect(context.host.callsOf('cancel_pet_ai')).toEqual([]);
    context.emit('ai-chat-done', { requestId, delta: '', error: '' });
    await settle();
    expect(context.state.selectedId).toBe('c2');
  });

  it('stops following once the window is closed', async () => {
    const context = await started({ currentPet: 'p1' });
    context.session.dispose();
    context.switchPet('p2');
    await settle();
    expect(context.host.callsOf('list_pet_conversations')).toHaveLength(1);
    expect(context.listeners()).toBe(0);
  });
});

describe('a question and its reply', () => {
  it('sends the trimmed text and streams the pieces in order', async () => {
    const context = await started();
    const requestId = await sendQuestion(context, '  你在干嘛？ \n');
    expect(requestId).toMatch(/^desktop-chat-\d+-0\.25$/);
    expect(context.host.callsOf('start_pet_ai')).toEqual([
      {
        requestId,
        question: '你在干嘛？',
        conversationId: 'c1',
        desktopContext: '',
        mediaUrl: '',
        mediaType: '',
      },
    ]);
    expect(context.state.input).toBe('');
    const reply = () => context.state.messages.at(-1)!;
    expect(context.state.messages.at(-2)).toMatchObject({ role: 'user', text: '你在干嘛？' });
    expect(context.state.messages.at(-2)!.id).toMatch(/^user-\d+$/);
    expect(reply()).toMatchObject({ text: '正在回复…', pending: true, started: false });
    for (const delta of ['我', '在', '晒太阳']) {
      context.emit('ai-chat-delta', { requestId, delta, error: '' });
    }
    context.emit('ai-chat-delta', { requestId: 'someone-else', delta: '！', error: '' });
    expect(reply()).toMatchObject({ text: '我在晒太阳', pending: true, started: true });
    expect(context.state.streaming).toBe(true);
    context.emit('ai-chat-done', { requestId, delta: '', error: '' });
    expect(reply()).toMatchObject({ text: '我在晒太阳', pending: false });
    expect(context.state).toMatchObject({ streaming: false, requestId: '' });
    expect(context.busy).toEqual([true, false]);
    context.emit('ai-chat-delta', { requestId, delta: '迟到', error: '' });
    expect(reply().text).toBe('我在晒太阳');
  });

  it('cuts a long conversation to its last 30 messages when the reply completes', async () => {
    const context = setUp();
    context.host.handle('load_pet_conversation', () => history(45));
    await context.session.start();
    const requestId = await sendQuestion(context, '还记得吗');
    expect(context.state.messages).toHaveLength(47);
    context.emit('ai-chat-done', { requestId, delta: '', error: '' });
    expect(context.state.messages).toHaveLength(30);
    expect(context.state.messages.at(-1)!.requestId).toBe(requestId);
    expect(context.state.messages[0]!.id).toBe('c1-17');
  });

  it.each([
    ['an empty input', '   ', false],
    ['a reply still streaming', '再问', true],
  ])('sends nothing with %s', async (_, text, streaming) => {
    const context = await started();
    if (streaming) await sendQuestion(context, '第一问');
    context.state.input = text;
    await context.session.send();
    expect(context.host.callsOf('start_pet_ai')).toHaveLength(streaming ? 1 : 0);
    expect(context.state.input).toBe(text);
  });

  it('sends a photo alone with an empty question and then drops it', async () => {
    const context = await started();
    context.state.attachment = { url: 'https://m/u.png', mediaType: 'image', name: 'u.png' };
    await sendQuestion(context, '');
    expect(context.host.callsOf('start_pet_ai')[0]).toMatchObject({
      question: '',
      mediaUrl: 'https://m/u.png',
      mediaType: 'image',
    });
    expect(context.state.messages.at(-2)).toMatchObject({
      mediaUrl: 'https://m/u.png',
      mediaType: 'image',
    });
    expect(context.state.attachment).toBeNull();
  });

  it('shows a refused start as a failed reply and keeps the attachment for another try', async () => {
    const context = await started();
    context.host.handle('start_pet_ai', () => {
      throw new Error('请在手机 app 开启 vip 再使用吧');
    });
    const attachment = { url: 'https://m/v.mp4', mediaType: 'video' as const, name: 'v.mp4' };
    context.state.attachment = attachment;
    await sendQuestion(context, '看视频');
    expect(context.state.messages.at(-1)).toMatchObject({
      text: '请在手机 app 开启 vip 再使用吧',
      failed: true,
      pending: false,
    });
    expect(context.state).toMatchObject({ streaming: false, attachment });
  });

  it('keeps the text received before an error', async () => {
    const context = await started();
    const requestId = await sendQuestion(context, '讲个故事');
    context.emit('ai-chat-delta', { requestId, delta: '从前', error: '' });
    context.emit('ai-chat-error', {
      requestId,
      delta: '',
      error: 'AI 连接意外中断，可重试继续提问',
    });
    expect(context.state.messages.at(-1)).toMatchObject({
      text: '从前\n\n连接中断，请稍后重试。',
      failed: true,
    });
    expect(context.state.streaming).toBe(false);
  });

  it('stops a reply before any text and ignores its late pieces', async () => {
    const context = await started();
    const requestId = await sendQuestion(context, '你好');
    context.session.stop();
    await settle();
    expect(context.host.callsOf('cancel_pet_ai')).toEqual([{ requestId }]);
    expect(context.state.messages.at(-1)).toMatchObject({
      text: '已取消这次回答。',
      pending: false,
    });
    context.emit('ai-chat-delta', { requestId, delta: '晚了', error: '' });
    context.emit('ai-chat-done', { requestId, delta: '', error: '' });
    expect(context.state.messages.at(-1)!.text).toBe('已取消这次回答。');
    expect(context.busy).toEqual([true, false]);
  });

  it('does not reload on focus or refresh while a reply streams, and does when idle', async () => {
    const context = await started();
    const requestId = await sendQuestion(context, '在吗');
    context.session.reloadWhenIdle();
    context.emit('pet-chat-refresh', null);
    await settle();
    expect(context.host.callsOf('list_pet_conversations')).toHaveLength(1);
    context.emit('ai-chat-done', { requestId, delta: '', error: '' });
    context.emit('pet-chat-refresh', null);
    await settle();
    expect(context.host.callsOf('list_pet_conversations')).toHaveLength(2);
  });

  it('cancels the reply when another conversation is chosen', async () => {
    const context = await started();
    const requestId = await sendQuestion(context, '你好');
    await context.session.selectConversation('c2');
    expect(context.host.callsOf('cancel_pet_ai')).toEqual([{ requestId }]);
    expect(context.state.messages.map((m) => m.id)).toEqual(['c2-0', 'c2-1']);
  });

  it('ends the busy report, cancels and stops listening when disposed', async () => {
    const context = await started();
    const requestId = await sendQuestion(context, '你好');
    expect(context.listeners()).toBe(6);
    context.session.dispose();
    expect(context.host.callsOf('cancel_pet_ai')).toEqual([{ requestId }]);
    expect(context.listeners()).toBe(0);
    expect(context.busy.at(-1)).toBe(false);
  });
});

describe('a sign-in the service no longer takes', () => {
  const signedOut = { logged_in: false, uid: '', nickname: '', avatar: '', vip: false };
  const profiles = {
    'signed out': () => signedOut,
    'still signed in': () => ({ ...signedOut, logged_in: true, uid: 'u' }),
    'profile unknown': () => {
      throw new Error('登录状态验证失败：timeout');
    },
  };

  it.each([
    ['signed out', '登录已失效，请在桌宠的菜单中选择“扫码登录”重新登录。', true],
    ['still signed in', '当前账号还没有宠物会话', false],
    ['profile unknown', '当前账号还没有宠物会话', false],
  ] as const)('a failed conversation list, then %s, shows %s', async (profile, error, told) => {
    const context = setUp();
    context.host.handle('list_pet_conversations', () => {
      throw new Error('当前账号还没有宠物会话');
    });
    context.host.handle('current_desktop_user', profiles[profile]);
    await context.session.start();
    await settle();
    expect(context.state).toMatchObject({ error, loadingConversations: false });
    expect(context.storage.has(ACCOUNT_CHECK_STORAGE_KEY)).toBe(told);
  });

  it('a failed history, then signed out, says to sign in', async () => {
    const context = await started();
    context.host.handle('load_pet_conversation', () => {
      throw new Error('获取聊天记录失败：401');
    });
    context.host.handle('current_desktop_user', profiles['signed out']);
    await context.session.selectConversation('c2');
    expect(context.state).toMatchObject({
      messages: [],
      error: '登录已失效，请在桌宠的菜单中选择“扫码登录”重新登录。',
    });
  });

  it.each([
    ['signed out', '从前\n\n登录已失效，请重新扫码登录。', true],
    ['still signed in', '从前\n\n连接中断，请稍后重试。', undefined],
    ['profile unknown', '从前\n\n连接中断，请稍后重试。', undefined],
  ] as const)('a failed reply, then %s, ends as %j', async (profile, text, signInNeeded) => {
    const context = await started();
    const requestId = await sendQuestion(context, '讲个故事');
    context.emit('ai-chat-delta', { requestId, delta: '从前', error: '' });
    context.host.handle('current_desktop_user', profiles[profile]);
    context.emit('ai-chat-error', {
      requestId,
      delta: '',
      error: 'AI 服务返回错误：HTTP status client error (401 Unauthorized)',
    });
    await settle();
    expect(context.state.messages.at(-1)).toMatchObject({ text, failed: true, pending: false });
    expect(context.state.messages.at(-1)?.signInNeeded).toBe(signInNeeded);
    expect(context.storage.has(ACCOUNT_CHECK_STORAGE_KEY)).toBe(signInNeeded === true);
    expect(context.state.streaming).toBe(false);
  });

  it('a reply refused for the membership does not ask about the sign-in', async () => {
    const context = await started();
    const before = context.host.callsOf('current_desktop_user').length;
    const requestId = await sendQuestion(context, '你好');
    context.emit('ai-chat-error', {
      requestId,
      delta: '',
      error: '请在手机 app 开启 vip 再使用吧',
    });
    await settle();
    expect(context.host.callsOf('current_desktop_user')).toHaveLength(before);
  });
});

describe('attachments and clips', () => {
  it('uploads the chosen file through the photo-or-video dialog', async () => {
    const context = await started();
    context.answerDialog('/home/u/猫.mp4');
    context.host.handle('upload_chat_media', (args) => ({
      url: `https://m/${String(args.path).length}`,
      mediaType: 'video',
      name: '猫.mp4',
    }));
    await context.session.attach();
    expect(context.dialogCalls).toEqual([
      {
        filterName: '照片或视频',
        extensions: ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'mp4', 'mov', 'm4v', 'webm'],
      },
    ]);
    expect(context.state.attachment).toEqual({
      url: 'https://m/13',
      mediaType: 'video',
      name: '猫.mp4',
    });
    expect(context.state.uploading).toBe(false);
  });

  it('shows an upload failure and keeps nothing attached', async () => {
    const context = await started();
    context.answerDialog('/tmp/big.mov');
    context.host.handle('upload_chat_media', () => {
      throw new Error('文件太大');
    });
    await context.session.attach();
    expect(context.state).toMatchObject({ attachment: null, error: '文件太大', uploading: false });
  });

  it('fetches a clip once when played, and shows a failure under its button', async () => {
    const context = await started();
    const requestId = await sendQuestion(context, '刚才怎么了');
    context.emit('ai-chat-evidence', {
      requestId,
      evidence: {
        events: [
          { eventId: 'e1', videoUrl: 'https://m/e1.mp4' },
          { eventId: 'e2', videoUrl: 'https://m/e2.mp4' },
        ],
      },
    });
    context.emit('ai-chat-done', { requestId, delta: '', error: '' });
    context.host.handle('prepare_event_video', (args) => {
      if (args.eventId === 'e2') throw new Error('x');
      return 'AAAA';
    });
    const reply = context.state.messages.at(-1)!;
    await context.session.playClip(reply.id, 0);
    await context.session.playClip(reply.id, 0);
    await context.session.playClip(reply.id, 1);
    expect(context.host.callsOf('prepare_event_video')).toEqual([
      { eventId: 'e1', url: 'https://m/e1.mp4' },
      { eventId: 'e2', url: 'https://m/e2.mp4' },
    ]);
    expect(reply.petEventEvidence!.events).toMatchObject([
      { localUrl: 'data:video/mp4;base64,AAAA', loading: false, error: false },
      { localUrl: '', loading: false, error: true },
    ]);
  });
});
