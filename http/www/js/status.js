// The status page: the encoders and stations, the FIAS link and the XML listener, asked again
// every 5 seconds while the page is on screen; and the top bar's warnings, on every page, for an
// encoder or station that cannot be reached and a FIAS link that is down, while they last.

import { call, ApiError } from './api.js';
import { t } from './texts.js';
import { failureText } from './failure.js';
import { encoderName } from './names.js';
import { shownTime, timeElement } from './times.js';

const refreshMilliseconds = 5000;

function element(id) {
  return document.getElementById(id);
}

function clock(date) {
  return date.toLocaleTimeString('en-GB', { hour12: false });
}

function duration(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d > 0) {
    return t('duration.days', { d, h, m });
  }
  if (h > 0) {
    return t('duration.hours', { h, m });
  }
  return t('duration.minutes', { m, s: s % 60 });
}

export class StatusView {
  constructor() {
    this.timer = null;
    this.visible = false;
    this.status = null;
    this.updated = null;
    this.failure = null; // the text of the last failed refresh, while it fails
    this.round = 0; // counts shows and hides, so that an answer to an older one is left alone
  }

  show() {
    this.visible = true;
    this.round += 1;
    this.refresh();
  }

  hide() {
    this.visible = false;
    this.round += 1;
    clearTimeout(this.timer);
    this.timer = null;
  }

  reset() {
    this.status = null;
    this.updated = null;
    this.failure = null;
    element('encoder-rows').replaceChildren();
    for (const id of ['status-fias', 'status-xml', 'status-version', 'status-uptime']) {
      element(id).textContent = '—';
    }
    element('status-outcome').textContent = '';
    element('status-updated').textContent = '';
  }

  languageChanged() {
    this.render();
  }

  async refresh() {
    const round = this.round;
    clearTimeout(this.timer);
    this.timer = null;
    let status = null;
    let failure = null;
    try {
      status = await call('GET', '/api/v1/status', { refresh: true });
    } catch (error) {
      if (!(error instanceof ApiError)) {
        throw error;
      }
      if (error.status === 401) {
        return; // back at sign-in
      }
      failure = failureText(error);
    }
    if (round !== this.round || !this.visible) {
      return;
    }
    if (status) {
      this.status = status;
      this.updated = new Date();
      this.failure = null;
    } else {
      // The last good status stays on screen, marked as old.
      this.failure = { since: this.failure ? this.failure.since : new Date(), text: failure };
    }
    this.render();
    this.timer = setTimeout(() => this.refresh(), refreshMilliseconds);
  }

  render() {
    const outcome = element('status-outcome');
    outcome.textContent = this.failure
      ? t('status.stale', { time: clock(this.failure.since), reason: this.failure.text })
      : '';
    outcome.className = this.failure ? 'outcome failed' : 'outcome';
    const status = this.status;
    if (!status) {
      return;
    }
    const fias = status.fias || {};
    element('status-fias').textContent = !fias.configured
      ? t('status.fiasOff')
      : t(fias.connected ? 'status.fiasUp' : 'status.fiasDown');
    const xml = status.xmlListener || {};
    element('status-xml').textContent = !xml.port
      ? t('status.xmlOff')
      : t(xml.listening ? 'status.xmlUp' : 'status.xmlDown', { port: xml.port });
    element('status-version').textContent = status.version ?? '';
    element('status-uptime').textContent = duration(status.uptimeSeconds);

    const encoders = Array.isArray(status.encoders) ? status.encoders : [];
    const rows = encoders.map((encoder) => {
      const row = document.createElement('tr');
      row.dataset.encoder = encoder.name;
      const cells = [
        ['status.col.name', encoderName(encoder.name)],
        ['status.col.where', encoder.where === 'local' ? t('encoder.local') : encoder.where],
        ['status.col.reachable', t(encoder.reachable ? 'status.reachable' : 'status.unreachable')],
        ['status.col.since', encoder.since ? timeElement(encoder.since) : ''],
      ];
      for (const [label, content] of cells) {
        const cell = document.createElement('td');
        cell.dataset.label = t(label);
        if (content instanceof Node) {
          cell.append(content);
        } else {
          cell.textContent = content ?? '';
        }
        row.append(cell);
      }
      row.className = encoder.reachable ? 'up' : 'down';
      return row;
    });
    if (rows.length === 0) {
      const row = document.createElement('tr');
      const cell = document.createElement('td');
      cell.colSpan = 4;
      cell.textContent = t('status.noEncoders');
      row.append(cell);
      rows.push(row);
    }
    element('encoder-rows').replaceChildren(...rows);
    if (this.updated) {
      element('status-updated').textContent = t('status.updated', { time: clock(this.updated) });
    }
  }
}

// The top bar's warnings: asked every 5 seconds while someone is signed in, whatever the page,
// so that a clerk at the key page learns that the station of the desk is down before a card
// fails. The asking is marked as the page's own, so that it keeps no idle session alive.
export class BarAlerts {
  constructor() {
    this.timer = null;
    this.running = false;
    this.round = 0;
    this.lines = []; // [key, values] of each warning on screen
  }

  start() {
    this.stop();
    this.running = true;
    this.refresh();
  }

  stop() {
    this.running = false;
    this.round += 1;
    clearTimeout(this.timer);
    this.timer = null;
    this.lines = [];
    this.render();
  }

  languageChanged() {
    this.render();
  }

  async refresh() {
    const round = this.round;
    let lines = null;
    try {
      const status = await call('GET', '/api/v1/status', { refresh: true });
      lines = BarAlerts.linesOf(status);
    } catch (error) {
      if (!(error instanceof ApiError)) {
        throw error;
      }
      if (error.status === 401) {
        return; // the session has ended: back at sign-in, which stops this
      }
      lines = [['bar.statusDown', { reason: failureText(error) }]];
    }
    if (round !== this.round || !this.running) {
      return;
    }
    this.lines = lines;
    this.render();
    this.timer = setTimeout(() => this.refresh(), refreshMilliseconds);
  }

  static linesOf(status) {
    const lines = [];
    for (const encoder of Array.isArray(status.encoders) ? status.encoders : []) {
      if (encoder.reachable === false) {
        lines.push(['bar.encoderDown', { name: encoder.name, since: encoder.since }]);
      }
    }
    const fias = status.fias || {};
    if (fias.configured && !fias.connected) {
      lines.push(['bar.fiasDown', {}]);
    }
    return lines;
  }

  render() {
    const bar = element('bar-alerts');
    const items = this.lines.map(([key, values]) => {
      const line = document.createElement('p');
      line.className = 'bar-alert';
      line.textContent = t(key, {
        ...values,
        name: encoderName(values.name),
        time: values.since ? shownTime(values.since) : '—',
      });
      return line;
    });
    bar.replaceChildren(...items);
    bar.classList.toggle('shown', items.length > 0);
  }
}
