// Times as the API, the date and time inputs and a clerk write them.

import { t } from './texts.js';

export function pad(number) {
  return String(number).padStart(2, '0');
}

// A local time as the API and datetime-local inputs write it: YYYY-MM-DDTHH:MM:SS.
export function localTimeText(date) {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}` +
    `T${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
}

// The browser's clock as a clerk reads it beside an outcome: HH:MM:SS.
export function clockText(date) {
  return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
}

// An input's time with its seconds: the browser leaves ":00" out of a time on the minute.
export function inputTime(input) {
  const value = input.value;
  return value.length === 16 ? `${value}:00` : value;
}

// The same for a time-only input (HH:MM or HH:MM:SS).
export function inputClock(input) {
  const value = input.value;
  return value.length === 5 ? `${value}:00` : value;
}

// A moment from the server, "2026-12-18T03:52:59.181+08:00", or a card time without offset.
const momentPattern = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}:\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})?$/;

function offsetMinutes(offset) {
  if (offset === 'Z') {
    return 0;
  }
  const sign = offset[0] === '-' ? -1 : 1;
  return sign * (Number(offset.slice(1, 3)) * 60 + Number(offset.slice(4, 6)));
}

// A time from the server as a clerk reads it: "2026-12-18 03:52:59", the server's own local
// time to the second. Where the browser's clock is in another zone at that moment, the
// server's offset follows, so that nobody misreads the hour.
export function shownTime(text) {
  if (typeof text !== 'string') {
    return String(text ?? '');
  }
  const parts = momentPattern.exec(text);
  if (!parts) {
    return text;
  }
  let shown = `${parts[1]} ${parts[2]}`;
  const offset = parts[4];
  if (offset) {
    const moment = new Date(text);
    if (!Number.isNaN(moment.getTime()) &&
        -moment.getTimezoneOffset() !== offsetMinutes(offset)) {
      shown += t('time.offset', { offset: offset === 'Z' ? '+00:00' : offset });
    }
  }
  return shown;
}

// A <time> element for a time from the server: the shown text, and the exact value as its
// tooltip and machine-readable value.
export function timeElement(text) {
  const element = document.createElement('time');
  element.textContent = shownTime(text);
  if (typeof text === 'string' && text) {
    element.dateTime = text;
    element.title = text;
  }
  return element;
}
