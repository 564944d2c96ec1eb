import { t } from './texts.js';

// What a clerk reads for a failed call: the server's own text (the driver's or the station's
// message for a card operation) where it gave one.
export function failureText(error) {
  if (error.status === 0) {
    return t('error.network');
  }
  if (error.status === 401) {
    return ''; // the sign-in page says it
  }
  if (error.status === 403) {
    return t('error.forbidden');
  }
  const problem = error.problem || {};
  let text = problem.detail || problem.title || t('error.server', { status: error.status });
  if (error.status === 503 && error.retryAfter) {
    text += ' ' + t('error.retry', { seconds: error.retryAfter });
  }
  return text;
}
