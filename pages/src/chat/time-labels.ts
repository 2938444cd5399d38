// The centred time labels between chat messages, in local time.

export const TIME_LABEL_GAP_MS = 300_000;

function twoDigits(value: number): string {
  return String(value).padStart(2, '0');
}

function startOfDay(time: Date): number {
  return new Date(time.getFullYear(), time.getMonth(), time.getDate()).getTime();
}

// HH:MM today, "昨天 HH:MM" yesterday, else "M月D日 HH:MM".
export function formatTimeLabel(createdAt: number, now: number): string {
  const time = new Date(createdAt);
  const clock = `${twoDigits(time.getHours())}:${twoDigits(time.getMinutes())}`;
  const today = startOfDay(new Date(now));
  const day = startOfDay(time);
  if (day === today) return clock;
  // Calendar days, not 24 hours: a daylight-saving change makes a day 23 or 25 hours long.
  const yesterday = startOfDay(new Date(new Date(today).setDate(new Date(today).getDate() - 1)));
  if (day === yesterday) return `昨天 ${clock}`;
  return `${time.getMonth() + 1}月${time.getDate()}日 ${clock}`;
}

function known(createdAt: number | undefined): createdAt is number {
  return typeof createdAt === 'number' && Number.isFinite(createdAt) && createdAt > 0;
}

// One entry per message: the label to show before it, or '' for none.
export function timeLabels(messages: readonly { createdAt?: number }[], now: number): string[] {
  return messages.map((message, index) => {
    if (!known(message.createdAt)) return '';
    const previous = index > 0 ? messages[index - 1]!.createdAt : undefined;
    const show =
      index === 0 || !known(previous) || message.createdAt - previous >= TIME_LABEL_GAP_MS;
    return show ? formatTimeLabel(message.createdAt, now) : '';
  });
}
