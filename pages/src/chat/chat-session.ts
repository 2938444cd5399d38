// The chat window's behaviour: conversations, history, sending, the streamed reply, uploads and
// evidence clips. It changes `state` (the component makes it reactive) and never touches the DOM.

import type {
  AiChatEvidenceEvent,
  AiChatStreamEvent,
  PetConversation,
  UploadedMedia,
  Unlisten,
  invoke as hostInvoke,
  listen as hostListen,
  openFileDialog as hostOpenFileDialog,
} from '../shared/host';
import { DEVICE_PET_KEY } from '../shared/current-pet';
import {
  applyDelta,
  applyEvidence,
  failReply,
  finishReply,
  fromHistory,
  keepLatest,
  replyPlaceholder,
  signInReply,
  stopReply,
  userMessage,
  type ChatViewMessage,
} from './reply-state';
import { MEDIA_EXTENSIONS, texts } from './texts';
import { ACCOUNT_CHECK_STORAGE_KEY } from '../shared/account-check';

export const INPUT_LIMIT = 200;

export interface ChatState {
  conversations: PetConversation[];
  selectedId: string;
  user: { nickname: string; avatar: string };
  messages: ChatViewMessage[];
  input: string;
  attachment: UploadedMedia | null;
  loadingConversations: boolean;
  loadingMessages: boolean;
  uploading: boolean;
  streaming: boolean;
  error: string;
  // The reply in progress; empty when none.
  requestId: string;
}

export function createChatState(): ChatState {
  return {
    conversations: [],
    selectedId: '',
    user: { nickname: '', avatar: '' },
    messages: [],
    input: '',
    attachment: null,
    loadingConversations: true,
    loadingMessages: false,
    uploading: false,
    streaming: false,
    error: '',
    requestId: '',
  };
}

export interface ChatPorts {
  invoke: typeof hostInvoke;
  listen: typeof hostListen;
  openFileDialog: typeof hostOpenFileDialog;
  storage: { getItem(key: string): string | null; setItem(key: string, value: string): void };
  // Calls back whenever the pet window changes its current pet; answers the remover.
  watchCurrentPet(changed: () => void): () => void;
  // Ms since the epoch.
  now: () => number;
  random: () => number;
  busy: { setBusy(busy: boolean): void; dispose(): void };
  // 'bottom' always shows the newest message; 'follow' only while the reader is at the bottom.
  scroll(mode: 'bottom' | 'follow'): void;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class ChatSession {
  // Each guards its load against an older one answering late.
  private conversationsGeneration = 0;
  private messagesGeneration = 0;
  private unlisteners: Unlisten[] = [];
  private disposed = false;
  // The conversation the user picked here, and the current pet at that time: a pick stands
  // until the pet window changes its pet.
  private chosen: { id: string; currentPet: string } | null = null;
  // The pet window switched pets while a reply was being written: follow once it ends.
  private followPetAfterReply = false;

  constructor(
    readonly state: ChatState,
    private readonly ports: ChatPorts,
  ) {}

  async start(): Promise<void> {
    const subscriptions = await Promise.all([
      this.ports.listen('ai-chat-delta', (event) => this.onDelta(event)),
      this.ports.listen('ai-chat-evidence', (event) => this.onEvidence(event)),
      this.ports.listen('ai-chat-done', (event) => this.onDone(event)),
      this.ports.listen('ai-chat-error', (event) => this.onError(event)),
      this.ports.listen('pet-chat-refresh', () => this.reloadWhenIdle()),
    ]);
    if (this.disposed) {
      subscriptions.forEach((unlisten) => unlisten());
      return;
    }
    this.unlisteners = [...subscriptions, this.ports.watchCurrentPet(() => this.followCurrentPet())];
    void this.loadUser();
    await this.loadConversations();
  }

  dispose(): void {
    if (this.disposed) return;
    this.stop();
    this.disposed = true;
    this.ports.busy.dispose();
    this.unlisteners.forEach((unlisten) => unlisten());
    this.unlisteners = [];
  }

  // Focus and the host's refresh reload everything, but never under a reply being written.
  reloadWhenIdle(): void {
    if (this.state.streaming || this.disposed) return;
    void this.loadConversations();
  }

  // The window shows the pet the pet window shows, without waiting to be clicked.
  followCurrentPet(): void {
    if (this.disposed) return;
    if (this.state.streaming) {
      this.followPetAfterReply = true;
      return;
    }
    void this.loadConversations();
  }

  async loadConversations(): Promise<void> {
    const state = this.state;
    const generation = ++this.conversationsGeneration;
    state.loadingConversations = true;
    state.error = '';
    try {
      const conversations = await this.ports.invoke('list_pet_conversations');
      if (generation !== this.conversationsGeneration) return;
      state.conversations = conversations.map((conversation) => ({ ...conversation }));
      void this.prepareAvatars(generation);
      const picked = this.pick(conversations);
      if (!picked) {
        state.selectedId = '';
        state.messages = [];
        state.error = texts.noPets;
        return;
      }
      state.selectedId = picked.id;
      await this.loadMessages();
    } catch (error) {
      if (generation !== this.conversationsGeneration) return;
      state.error = messageOf(error);
      if ((await this.signInGone()) && generation === this.conversationsGeneration) {
        state.error = texts.signedOutError;
      }
    } finally {
      if (generation === this.conversationsGeneration) state.loadingConversations = false;
    }
  }

  private pick(conversations: readonly PetConversation[]): PetConversation | undefined {
    const currentPet = this.ports.storage.getItem(DEVICE_PET_KEY) ?? '';
    const chosen = this.chosen;
    if (chosen && chosen.currentPet === currentPet) {
      const kept = conversations.find((conversation) => conversation.id === chosen.id);
      if (kept) return kept;
    }
    this.chosen = null;
    const current =
      currentPet === ''
        ? undefined
        : conversations.find(
            (conversation) =>
              conversation.petIdentityId === currentPet || conversation.id === currentPet,
          );
    return current ?? conversations[0];
  }

  private async prepareImage(address: string): Promise<string> {
    if (!address || address.startsWith('data:')) return address;
    try {
      return await this.ports.invoke('prepare_event_image', { url: address });
    } catch {
      return '';
    }
  }

  private async prepareAvatars(generation: number): Promise<void> {
    await Promise.all(
      this.state.conversations.map(async ({ id, avatar }) => {
        const prepared = await this.prepareImage(avatar);
        if (prepared === avatar || generation !== this.conversationsGeneration) return;
        const conversation = this.state.conversations.find((candidate) => candidate.id === id);
        if (conversation) conversation.avatar = prepared;
      }),
    );
  }

  // A failed call may be the service refusing the sign-in. The profile call tells (the host signs
  // out when the service rejects the token); signed out, the other pages hear of it too.
  private async signInGone(): Promise<boolean> {
    let user;
    try {
      user = await this.ports.invoke('current_desktop_user');
    } catch {
      return false;
    }
    if (user.logged_in || this.disposed) return false;
    this.ports.storage.setItem(ACCOUNT_CHECK_STORAGE_KEY, String(this.ports.now()));
    return true;
  }

  private async loadUser(): Promise<void> {
    try {
      const user = await this.ports.invoke('current_desktop_user');
      this.state.user = { nickname: user.nickname ?? '', avatar: '' };
      this.state.user.avatar = await this.prepareImage(user.avatar ?? '');
    } catch {
      // Without the profile the user's avatar shows "我".
    }
  }

  async loadMessages(): Promise<void> {
    const state = this.state;
    if (state.streaming) this.stop();
    const generation = ++this.messagesGeneration;
    const conversationId = state.selectedId;
    state.loadingMessages = true;
    state.error = '';
    try {
      const history = await this.ports.invoke('load_pet_conversation', { conversationId });
      if (generation !== this.messagesGeneration) return;
      state.messages = history.map(fromHistory);
      this.ports.scroll('bottom');
    } catch (error) {
      if (generation !== this.messagesGeneration) return;
      state.messages = [];
      state.error = messageOf(error);
      if ((await this.signInGone()) && generation === this.messagesGeneration) {
        state.error = texts.signedOutError;
      }
    } finally {
      if (generation === this.messagesGeneration) state.loadingMessages = false;
    }
  }

  async selectConversation(id: string): Promise<void> {
    this.state.attachment = null;
    this.state.selectedId = id;
    this.chosen = { id, currentPet: this.ports.storage.getItem(DEVICE_PET_KEY) ?? '' };
    await this.loadMessages();
  }

  canSend(): boolean {
    const state = this.state;
    return (
      (state.input.trim() !== '' || state.attachment !== null) &&
      state.selectedId !== '' &&
      !state.streaming &&
      !state.uploading &&
      // The history arriving now would replace the reply's message.
      !state.loadingMessages
    );
  }

  async send(): Promise<void> {
    const state = this.state;
    if (!this.canSend()) return;
    const question = state.input.trim();
    const attachment = state.attachment;
    state.input = '';
    const now = this.ports.now();
    const requestId = `desktop-chat-${now}-${this.ports.random()}`;
    state.messages.push(userMessage(`user-${now}`, question, now, attachment));
    state.messages.push(replyPlaceholder(requestId, now));
    this.setReply(requestId);
    this.ports.scroll('bottom');
    try {
      await this.ports.invoke('start_pet_ai', {
        requestId,
        question,
        conversationId: state.selectedId,
        desktopContext: '',
        mediaUrl: attachment?.url ?? '',
        mediaType: attachment?.mediaType ?? '',
      });
      if (state.attachment === attachment) state.attachment = null;
    } catch (error) {
      this.onError({ requestId, delta: '', error: messageOf(error) });
    }
  }

  stop(): void {
    const state = this.state;
    if (!state.streaming) return;
    const requestId = state.requestId;
    this.ports.invoke('cancel_pet_ai', { requestId }).catch(() => {
      // The reply is over for the window either way.
    });
    const message = this.reply(requestId);
    if (message) stopReply(message);
    this.setReply('');
  }

  async attach(): Promise<void> {
    const state = this.state;
    if (state.streaming || state.uploading || !state.selectedId) return;
    let path: string | null;
    try {
      path = await this.ports.openFileDialog({
        filterName: texts.fileFilterName,
        extensions: MEDIA_EXTENSIONS,
      });
    } catch (error) {
      state.error = messageOf(error);
      return;
    }
    if (!path) return;
    state.uploading = true;
    try {
      state.attachment = await this.ports.invoke('upload_chat_media', { path });
    } catch (error) {
      state.error = messageOf(error);
    } finally {
      state.uploading = false;
    }
  }

  removeAttachment(): void {
    if (this.state.uploading || this.state.streaming) return;
    this.state.attachment = null;
  }

  async playClip(messageId: string, index: number): Promise<void> {
    const message = this.state.messages.find((candidate) => candidate.id === messageId);
    const clip = message?.petEventEvidence?.events[index];
    if (!clip || !clip.videoUrl || clip.loading || clip.localUrl) return;
    clip.loading = true;
    clip.error = false;
    try {
      const base64 = await this.ports.invoke('prepare_event_video', {
        eventId: clip.eventId,
        url: clip.videoUrl,
      });
      clip.localUrl = `data:video/mp4;base64,${base64}`;
    } catch {
      clip.error = true;
    } finally {
      clip.loading = false;
    }
  }

  private setReply(requestId: string): void {
    this.state.requestId = requestId;
    this.state.streaming = requestId !== '';
    this.ports.busy.setBusy(this.state.streaming);
    if (!this.state.streaming && this.followPetAfterReply) {
      this.followPetAfterReply = false;
      queueMicrotask(() => this.followCurrentPet());
    }
  }

  // The message of the reply in progress, when the event belongs to it.
  private reply(requestId: string): ChatViewMessage | null {
    if (!requestId || requestId !== this.state.requestId) return null;
    return (
      this.state.messages.find((message) => message.requestId === requestId && message.pending) ??
      null
    );
  }

  private onDelta(event: AiChatStreamEvent): void {
    const message = this.reply(event?.requestId);
    if (!message) return;
    applyDelta(message, typeof event.delta === 'string' ? event.delta : '');
    this.ports.scroll('follow');
  }

  private onEvidence(event: AiChatEvidenceEvent): void {
    const message = this.reply(event?.requestId);
    if (!message) return;
    applyEvidence(message, event.evidence);
    this.ports.scroll('follow');
  }

  private onDone(event: AiChatStreamEvent): void {
    const message = this.reply(event?.requestId);
    if (!message) return;
    finishReply(message);
    this.setReply('');
    keepLatest(this.state.messages);
    this.ports.scroll('follow');
  }

  private onError(event: AiChatStreamEvent): void {
    const message = this.reply(event?.requestId);
    if (!message) return;
    const error = typeof event.error === 'string' ? event.error : '';
    failReply(message, error);
    this.setReply('');
    this.ports.scroll('follow');
    if (error.includes(texts.vipRequired)) return;
    void this.signInGone().then((gone) => {
      if (gone) signInReply(message);
    });
  }
}
