// The log page: the operation log of a day, decoded by the server from GBK, newest first, with
// a text filter; the day's new lines are fetched every second while the page is on screen.

import { call, ApiError } from './api.js';
import { t } from './texts.js';
import { failureText } from './failure.js';

const pollMilliseconds = 1000;

function element(id) {
  return document.getElementById(id);
}

export class LogView {
  constructor() {
    this.visible = false;
    this.timer = null;
    this.day = null;
    this.next = null;
    this.entries = []; // newest first
    this.truncated = false;
    this.round = 0;
    element('log-form').addEventListener('submit', (event) => event.preventDefault());
    element('log-day').addEventListener('change', () => this.open(element('log-day').value));
    element('log-filter').addEventListener('input', () => this.render());
  }

  show() {
    this.visible = true;
    this.round += 1;
    this.start();
  }

  hide() {
    this.visible = false;
    this.round += 1;
    clearTimeout(this.timer);
    this.timer = null;
  }

  reset() {
    this.day = null;
    this.next = null;
    this.entries = [];
    element('log-entries').replaceChildren();
    element('log-day').replaceChildren();
    element('log-filter').value = '';
    element('log-count').textContent = '';
    element('log-outcome').textContent = '';
  }

  languageChanged() {
    this.render();
  }

  async start() {
    const round = this.round;
    try {
      const { days } = await call('GET', '/api/v1/log');
      if (round !== this.round) {
        return;
      }
      const select = element('log-day');
      const chosen = select.value;
      select.replaceChildren(...days.map(({ day }) => {
        const option = document.createElement('option');
        option.value = day;
        option.textContent = day;
        return option;
      }));
      if (days.length === 0) {
        element('log-outcome').textContent = t('log.none');
        return;
      }
      const day = days.some((d) => d.day === chosen) ? chosen : days[0].day;
      select.value = day;
      if (day !== this.day) {
        this.open(day);
      } else {
        this.poll();
      }
    } catch (error) {
      if (!(error instanceof ApiError)) {
        throw error;
      }
      element('log-outcome').textContent = failureText(error);
    }
  }

  open(day) {
    this.day = day;
    this.next = null;
    this.entries = [];
    element('log-download').href = `/api/v1/log/${day}/file`;
    element('log-download').setAttribute('download', `${day.replaceAll('-', '')}.LOG`);
    this.poll();
  }

  async poll() {
    const round = this.round;
    const day = this.day;
    clearTimeout(this.timer);
    this.timer = null;
    try {
      const query = this.next === null ? '' : `?from=${this.next}`;
      const answer = await call('GET', `/api/v1/log/${day}${query}`);
      if (round !== this.round || day !== this.day) {
        return;
      }
      const fresh = answer.reset || this.next === null;
      if (fresh) {
        this.entries = answer.entries;
        this.truncated = answer.truncated;
      } else if (answer.entries.length > 0) {
        this.entries = answer.entries.concat(this.entries);
      }
      this.next = answer.next;
      element('log-outcome').textContent = this.truncated ? t('log.truncated') : '';
      if (fresh || answer.entries.length > 0) {
        this.render();
      }
    } catch (error) {
      if (!(error instanceof ApiError)) {
        throw error;
      }
      if (round !== this.round) {
        return;
      }
      element('log-outcome').textContent = t('log.stale', { reason: failureText(error) });
    }
    if (this.visible && round === this.round) {
      this.timer = setTimeout(() => this.poll(), pollMilliseconds);
    }
  }

  render() {
    const filter = element('log-filter').value.trim().toLowerCase();
    const shown = filter
      ? this.entries.filter((e) => `${e.time || ''} ${e.text}`.toLowerCase().includes(filter))
      : this.entries;
    const list = element('log-entries');
    const items = shown.map((entry) => {
      const item = document.createElement('li');
      const time = document.createElement('time');
      time.textContent = entry.time || '';
      const text = document.createElement('span');
      text.className = 'log-text';
      text.textContent = entry.text;
      item.append(time, ' ', text);
      return item;
    });
    list.replaceChildren(...items);
    element('log-count').textContent = t('log.count', { shown: shown.length, total: this.entries.length });
  }
}
