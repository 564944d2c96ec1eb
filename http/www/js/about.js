// The About page: what the server's About box shows, the program's version and its libraries.

import { call, ApiError } from './api.js';
import { t } from './texts.js';
import { failureText } from './failure.js';

function element(id) {
  return document.getElementById(id);
}

export class AboutView {
  constructor() {
    this.about = null;
  }

  async show() {
    try {
      this.about = await call('GET', '/api/v1/about');
      this.render();
      element('about-outcome').textContent = '';
    } catch (error) {
      if (!(error instanceof ApiError)) {
        throw error;
      }
      element('about-outcome').textContent = failureText(error);
    }
  }

  hide() {}

  reset() {
    this.about = null;
    element('library-rows').replaceChildren();
  }

  languageChanged() {
    this.render();
  }

  render() {
    const about = this.about;
    if (!about) {
      return;
    }
    element('about-title').textContent = about.title;
    element('about-version').textContent = about.versionText;
    element('about-program').textContent = about.version;
    element('about-copyright').textContent = about.copyright;
    element('about-company').textContent = about.company;
    element('library-rows').replaceChildren(...about.libraries.map((library) => {
      const row = document.createElement('tr');
      let version = library.version;
      if (library.name === 'QJLOCKSDK_R7') {
        version = t(about.simulatedEncoder ? 'about.simulated' : 'about.makers');
      }
      for (const [label, text] of [[t('about.col.name'), library.name],
        [t('about.col.version'), version]]) {
        const cell = document.createElement('td');
        cell.dataset.label = label;
        cell.textContent = text;
        row.append(cell);
      }
      return row;
    }));
  }
}
