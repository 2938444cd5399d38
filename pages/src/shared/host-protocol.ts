// The shapes that cross the boundary between the pages and the host: every command with its
// arguments and answer, every event with its payload, and the records they carry. Pages import
// these through `host.ts`. Types only.

export type JsonValue =
  null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

// Records sent by the host. Keys are exactly those the host writes.

export interface WindowDockResult {
  docked: boolean;
  application: string;
  edge: '' | 'top' | 'left' | 'right' | 'desktop_item';
  targetX: number;
  targetY: number;
}

export interface DockFollowResult {
  status: 'none' | 'lost' | 'steady' | 'moved';
  application: string;
  edge: string;
}

export interface DockPatrolResult {
  moved: boolean;
  direction: '' | 'right' | 'left' | 'down' | 'up';
  targetX: number;
  targetY: number;
}

export interface CustomAnimationSet {
  animationVersion: string;
  jobId: string;
  actions: Record<string, string>;
  // Action name to "<frames folder>#frames=<count>&fps=<fps>".
  frameActions: Record<string, string>;
}

export interface CustomAnimationProgress {
  petIdentityId: string;
  stage: 'downloading' | 'extracting' | 'ready' | 'failed';
  percent: number;
  receivedBytes: number;
  totalBytes: number;
  message: string;
}

export interface AnimationReadyEvent {
  type: string;
  petIdentityId: string;
  animationVersion: string;
  jobId: string;
  action: string;
  complete: boolean;
}

export interface PetEvidence {
  phase: string;
  url: string;
}

export interface PetEvent {
  id: string;
  relatedEventIds: string[];
  eventType: string;
  petName: string;
  message: string;
  occurredAt: number;
  confidence: number;
  source: string;
  evidenceUrl: string | null;
  evidence: PetEvidence[];
  reviewStatus: string;
}

// The QR login records keep the service's own snake_case member names.
export interface LoginSession {
  session_id: string;
  poll_token: string;
  display_code: string;
  device_name: string;
  expires_at: number;
  qr_content: string;
}

export interface ExchangeResult {
  status: string;
  expires_time: number | null;
  uid: string | null;
}

// The system the program runs on and whether the system's package manager updates it.
export interface InstallInfo {
  platform: string;
  updatedByPackageManager: boolean;
}

export interface DesktopUser {
  logged_in: boolean;
  uid: string;
  nickname: string;
  avatar: string;
  vip: boolean;
}

export interface AiChatStreamEvent {
  requestId: string;
  delta: string;
  error: string;
}

export interface AiChatEvidenceEvent {
  requestId: string;
  // Passed through from the service unchanged; the chat window reads an object with "events".
  evidence: JsonValue;
}

export interface PetConversation {
  id: string;
  name: string;
  petIdentityId: string;
  avatar: string;
  petType: string;
  breed: string;
  animationReady: boolean;
  unreadCount: number;
}

export interface ChatMessage {
  id: string;
  role: 'assistant' | 'user';
  text: string;
  createdAt: number;
  petEventEvidence: JsonValue;
  mediaUrl: string;
  mediaType: string;
}

export interface UploadedMedia {
  url: string;
  mediaType: 'image' | 'video';
  name: string;
}

export interface LiveCameraItem {
  cameraId: string;
  cameraName: string;
  online: boolean;
  snapshotUrl: string;
}

export interface LivePlaybackResponse {
  hlsUrl: string;
  snapshotUrl: string;
}

export type DesktopAction =
  | 'idle'
  | 'walk'
  | 'quit'
  | 'reset_position'
  | 'simulate_eat'
  | 'simulate_drink'
  | 'simulate_sleep'
  | 'simulate_play'
  | 'simulate_all';

type NoArguments = Record<string, never>;

// Every command the pages may call: its argument object and its answer. Optional arguments may be
// left out or given as null; commands without a result answer null.
export interface CommandMap {
  resize_pet_window: {
    args: { width: number; height: number; anchor?: 'left' | 'right' | null };
    result: null;
  };
  animate_pet_window: {
    args: { targetX: number; targetY: number; arcHeight: number; durationMs?: number | null };
    result: null;
  };
  set_always_on_top: { args: { enabled: boolean }; result: null };
  throw_pet: { args: { velocityX: number; velocityY: number }; result: null };
  drop_pet_to_desktop: { args: NoArguments; result: null };
  should_quiet_for_fullscreen: { args: NoArguments; result: boolean };
  desktop_action: { args: { action: DesktopAction }; result: null };
  set_autostart: { args: { enabled: boolean }; result: null };
  open_pet_chat_window: { args: NoArguments; result: null };
  open_live_window: { args: NoArguments; result: null };
  open_event_video_window: { args: { url: string }; result: null };
  dock_pet_to_nearest_window: {
    args: { visualWidth: number; visualHeight: number };
    result: WindowDockResult;
  };
  current_window_dock: { args: NoArguments; result: WindowDockResult };
  release_window_dock: { args: NoArguments; result: null };
  follow_docked_window: { args: NoArguments; result: DockFollowResult };
  patrol_docked_window: { args: NoArguments; result: DockPatrolResult };
  load_custom_pet_animation_frames: {
    args: { petIdentityId: string; animationVersion: string; action: string };
    result: string[];
  };
  load_cached_custom_pet_animations: {
    args: { petIdentityId: string };
    result: CustomAnimationSet | null;
  };
  sync_custom_pet_animations: {
    args: { petIdentityId: string };
    result: CustomAnimationSet | null;
  };
  record_pet_video_diagnostic: {
    args: { stage: string; source: string; detail: string };
    result: null;
  };
  start_qr_login: { args: NoArguments; result: LoginSession };
  poll_qr_login: { args: { sessionId: string; pollToken: string }; result: ExchangeResult };
  current_desktop_user: { args: NoArguments; result: DesktopUser };
  about_this_install: { args: NoArguments; result: InstallInfo };
  logout_desktop: { args: NoArguments; result: null };
  prepare_event_image: { args: { url: string }; result: string };
  prepare_event_video: { args: { eventId: string; url: string }; result: string };
  start_pet_ai: {
    args: {
      requestId: string;
      question: string;
      conversationId: string;
      desktopContext: string;
      mediaUrl?: string | null;
      mediaType?: string | null;
    };
    result: null;
  };
  cancel_pet_ai: { args: { requestId: string }; result: null };
  list_pet_conversations: { args: NoArguments; result: PetConversation[] };
  load_pet_conversation: { args: { conversationId: string }; result: ChatMessage[] };
  upload_chat_media: { args: { path: string }; result: UploadedMedia };
  persist_typing_care_message: {
    args: { conversationId: string; content: string; triggerId: string };
    result: string;
  };
  list_live_cameras: { args: NoArguments; result: LiveCameraItem[] };
  get_live_camera_playback: { args: { cameraId: string }; result: LivePlaybackResponse };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<C extends CommandName> = CommandMap[C]['args'];
export type CommandResult<C extends CommandName> = CommandMap[C]['result'];

// The argument object may be left out when every argument is optional.
export type CommandArgsParameter<C extends CommandName> =
  Record<string, never> extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

// Every event the host sends, with its payload; events without a payload carry null.
export interface EventMap {
  'pet-mode': string;
  'pet-event': PetEvent;
  'open-login': null;
  // The tray switched starting at login; `enabled` is what is on disk now.
  'autostart-changed': { enabled: boolean };
  'pet-chat-refresh': null;
  'typing-intense': null;
  'custom-animation-progress': CustomAnimationProgress;
  'custom-animation-ready': AnimationReadyEvent;
  'ai-chat-delta': AiChatStreamEvent;
  'ai-chat-done': AiChatStreamEvent;
  'ai-chat-error': AiChatStreamEvent;
  'ai-chat-evidence': AiChatEvidenceEvent;
  'update-download-progress': UpdateDownloadProgress;
  // Only to the page of the window concerned.
  'toolkit:window-sight': WindowSight;
}

export type EventName = keyof EventMap;
export type EventHandler<E extends EventName> = (payload: EventMap[E]) => void;
export type Unlisten = () => void;

// Window operations act on the window whose page calls them.
export interface PhysicalPosition {
  x: number;
  y: number;
}

// How the calling window shows on the desktop.
export interface WindowSight {
  // Some of it can be seen: shown, not minimised, on the current workspace, not covered whole.
  seen: boolean;
  // No compositor blends it: only opaque pixels show, the window is cut to them.
  cutOut: boolean;
}

export interface HostWindow {
  // Outer position in physical pixels of the desktop.
  outerPosition(): Promise<PhysicalPosition>;
  scaleFactor(): Promise<number>;
  // Hands the window to the platform, which moves it with the pointer until the button is released.
  startDragging(): Promise<void>;
  hide(): Promise<void>;
  // The title window lists and switchers show; the pet window has no title bar of its own.
  setTitle(title: string): Promise<void>;
  sight(): Promise<WindowSight>;
  // The page shows a new picture; a cut-out window takes its outline from it, once per `key`
  // (empty: not worth keeping). Nothing comes back.
  pictureShown(key: string): void;
}

export interface HostUpdater {
  check(timeoutMs: number): Promise<AvailableUpdate | null>;
  download(timeoutMs: number): Promise<void>;
  install(): Promise<void>;
  relaunch(): Promise<void>;
}

export interface FileDialogOptions {
  filterName: string;
  // Without dots, e.g. ["jpg", "png"].
  extensions: readonly string[];
}

// The bridge commands the pages reach through the typed helpers rather than `invoke`.
export interface ToolkitCommandMap {
  'toolkit:app_version': { args: NoArguments; result: string };
  'toolkit:window_outer_position': { args: NoArguments; result: PhysicalPosition };
  'toolkit:window_scale_factor': { args: NoArguments; result: number };
  'toolkit:window_start_dragging': { args: NoArguments; result: null };
  'toolkit:window_hide': { args: NoArguments; result: null };
  'toolkit:window_set_title': { args: { title: string }; result: null };
  'toolkit:window_sight': { args: NoArguments; result: WindowSight };
  'toolkit:picture_shown': { args: { key: string }; result: null };
  'toolkit:open_file_dialog': {
    args: { filterName: string; extensions: string };
    result: string | null;
  };
  'toolkit:updater_check': { args: { timeoutMs: number }; result: AvailableUpdate | null };
  'toolkit:updater_download': { args: { timeoutMs: number }; result: null };
  'toolkit:updater_install': { args: NoArguments; result: null };
  'toolkit:process_relaunch': { args: NoArguments; result: null };
}

// A newer version the update manifest offers; `body` holds its release notes.
export interface AvailableUpdate {
  version: string;
  currentVersion: string;
  date: string;
  body: string;
}

// Bytes of the update package received so far; `total` when the media host announced it.
export interface UpdateDownloadProgress {
  downloaded: number;
  total: number | null;
}
