// The messages of the chat window and how a streamed reply changes its message. Pure: every
// function changes only the message it is given.

import type { ChatMessage, JsonValue } from '../shared/host';
import { texts } from './texts';

// The window keeps only this many messages after a reply completes.
export const MESSAGE_LIMIT = 30;

export interface EvidenceClip {
  eventId: string;
  videoUrl: string;
  loading: boolean;
  error: boolean;
  // The fetched clip as a data address; empty until fetched.
  localUrl: string;
}

export interface ChatViewMessage {
  id: string;
  role: 'user' | 'assistant';
  text: string;
  // Ms since the epoch; 0 when unknown.
  createdAt: number;
  mediaUrl: string;
  mediaType: string;
  petEventEvidence: { events: EvidenceClip[] } | null;
  // Set on the reply being written.
  requestId: string;
  pending: boolean;
  started: boolean;
  failed: boolean;
  // A failed reply whose cause turned out to be a sign-in the service no longer takes.
  signInNeeded?: boolean;
}

function text(value: JsonValue | undefined): string {
  return typeof value === 'string' ? value : '';
}

// The service's evidence as the window reads it: an object with a list of event clips.
export function readEvidence(value: JsonValue | undefined): { events: EvidenceClip[] } | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const events = value.events;
  if (!Array.isArray(events)) return null;
  return {
    events: events
      .filter((event) => event !== null && typeof event === 'object' && !Array.isArray(event))
      .map((event) => {
        const fields = event as { [key: string]: JsonValue };
        return {
          eventId: text(fields.eventId),
          videoUrl: text(fields.videoUrl),
          loading: false,
          error: false,
          localUrl: '',
        };
      }),
  };
}

export function fromHistory(message: ChatMessage): ChatViewMessage {
  return {
    id: message.id,
    role: message.role === 'user' ? 'user' : 'assistant',
    text: typeof message.text === 'string' ? message.text : '',
    createdAt: Number.isFinite(message.createdAt) ? message.createdAt : 0,
    mediaUrl: message.mediaUrl ?? '',
    mediaType: message.mediaType ?? '',
    petEventEvidence: readEvidence(message.petEventEvidence),
    requestId: '',
    pending: false,
    started: false,
    failed: false,
  };
}

export function userMessage(
  id: string,
  question: string,
  now: number,
  media: { url: string; mediaType: string } | null,
): ChatViewMessage {
  return {
    id,
    role: 'user',
    text: question,
    createdAt: now,
    mediaUrl: media?.url ?? '',
    mediaType: media?.mediaType ?? '',
    petEventEvidence: null,
    requestId: '',
    pending: false,
    started: false,
    failed: false,
  };
}

export function replyPlaceholder(requestId: string, now: number): ChatViewMessage {
  return {
    id: `reply-${requestId}`,
    role: 'assistant',
    text: texts.placeholderReply,
    createdAt: now,
    mediaUrl: '',
    mediaType: '',
    petEventEvidence: null,
    requestId,
    pending: true,
    started: false,
    failed: false,
  };
}

// The placeholder goes at the first sign of the reply.
function begin(message: ChatViewMessage): void {
  if (message.started) return;
  message.text = '';
  message.started = true;
}

function hasText(message: ChatViewMessage): boolean {
  return message.started && message.text.trim() !== '';
}

export function applyDelta(message: ChatViewMessage, delta: string): void {
  begin(message);
  message.text += delta;
}

// Text already streamed stays: the clips come with the answer, they do not replace it.
export function applyEvidence(message: ChatViewMessage, evidence: JsonValue): void {
  begin(message);
  message.petEventEvidence = readEvidence(evidence);
}

export function finishReply(message: ChatViewMessage): void {
  // A reply that ended without a word must not keep saying it is being written.
  begin(message);
  message.pending = false;
}

export function failReply(message: ChatViewMessage, error: string): void {
  const kept = hasText(message) ? `${message.text}\n\n` : '';
  const reason = error.includes(texts.vipRequired) ? texts.vipRequired : texts.connectionLost;
  message.text = kept + reason;
  message.pending = false;
  message.failed = true;
}

// The failure was the sign-in, not the connection: say so instead.
export function signInReply(message: ChatViewMessage): void {
  if (!message.failed) return;
  if (message.text.endsWith(texts.connectionLost)) {
    message.text = message.text.slice(0, -texts.connectionLost.length) + texts.signInAgain;
  }
  message.signInNeeded = true;
}

export function stopReply(message: ChatViewMessage): void {
  message.text = hasText(message) ? `${message.text}\n\n${texts.stopped}` : texts.cancelled;
  message.pending = false;
}

// Cuts the list in place, so a reactive list stays the same list.
export function keepLatest(messages: ChatViewMessage[], limit = MESSAGE_LIMIT): void {
  if (messages.length > limit) messages.splice(0, messages.length - limit);
}
