// Times as the API, the datetime-local inputs and a clerk write them.

export function pad(number) {
  return String(number).padStart(2, '0');
}

// A local time as the API and datetime-local inputs write it: YYYY-MM-DDTHH:MM:SS.
export function localTimeText(date) {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}` +
    `T${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
}

// An input's time with its seconds: the browser leaves ":00" out of a time on the minute.
export function inputTime(input) {
  const value = input.value;
  return value.length === 16 ? `${value}:00` : value;
}

// A time from the server as a clerk reads it.
export function shownTime(text) {
  return typeof text === 'string' ? text.replace('T', ' ') : String(text ?? '');
}
