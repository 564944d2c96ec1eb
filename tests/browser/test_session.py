"""Sign-in and the session: the role decides what is shown, a wrong password and too many of
them are said in words, the session's end leads back to sign-in with a message, sign-out, and
the language (the server's default, the page's own switch remembered by the browser)."""

import time
import unittest

from console_support import ADMIN, AUDIT, DESK, PASSWORD, ConsoleTestCase, start_hub

LOCKED = ('frontdesk2', 'desk')


class SessionTest(ConsoleTestCase):

    @classmethod
    def setUpClass(cls):
        cls.hub = start_hub(cls, accounts=(DESK, AUDIT, ADMIN, LOCKED))

    def nav(self):
        return [view for view in ('keys', 'journal', 'status') if self.shown(f'nav-{view}')]

    def test_each_role_sees_its_own_pages(self):
        cases = [
            (DESK, ['keys', 'status'], 'view-keys', '#journal'),
            (AUDIT, ['journal', 'status'], 'view-journal', '#keys'),
            (ADMIN, ['keys', 'journal', 'status'], 'view-keys', '#nowhere'),
        ]
        for account, pages, first, forbidden in cases:
            with self.subTest(role=account[1]):
                self.sign_in(account)
                self.assertEqual(self.nav(), pages)
                self.assertTrue(self.shown(first))
                self.assertIn(f'{account[0]}（', self.by_id('bar-user').text)
                # An address of a page the role may not see leads to its first page.
                self.open(forbidden)
                self.wait(lambda: self.shown(first))
                self.assertEqual(self.nav(), pages)
                self.sign_out()

    def test_wrong_password_and_too_many_of_them_are_said_in_words(self):
        self.open()
        for attempt in range(5):
            self.by_id('signin-name').clear()
            self.by_id('signin-name').send_keys(LOCKED[0])
            self.by_id('signin-password').clear()
            self.by_id('signin-password').send_keys(f'wrong password {attempt}')
            self.by_id('signin-button').click()
            self.wait_text('signin-error', lambda text: text == '用户名或密码错误。')
            # So that the next answer shows as a new text.
            self.driver.execute_script('document.getElementById("signin-error").textContent=""')
        self.by_id('signin-password').clear()
        self.by_id('signin-password').send_keys(PASSWORD)
        self.by_id('signin-button').click()
        self.wait_text('signin-error', lambda text: text.startswith('登录失败次数过多，请 '))
        self.assertFalse(self.shown('nav'))

    def test_wrong_password_is_an_error_that_a_screen_reader_reads_out(self):
        self.open()
        for language, words in (('zh', '用户名或密码错误。'), ('en', 'Wrong user name or password.')):
            with self.subTest(language):
                if language == 'en':
                    self.by_id('language-switch').click()
                self.by_id('signin-name').clear()
                self.by_id('signin-name').send_keys(DESK[0])
                self.by_id('signin-password').clear()
                self.by_id('signin-password').send_keys('not the password')
                self.by_id('signin-button').click()
                self.wait_text('signin-error', lambda text: text == words)
                error = self.by_id('signin-error')
                # An alert: announced at once, whatever has focus.
                self.assertEqual(error.get_attribute('role'), 'alert')
                password = self.by_id('signin-password')
                self.assertEqual(password.get_attribute('aria-invalid'), 'true')
                self.assertEqual(password.get_attribute('aria-describedby'), 'signin-error')
                self.assertEqual(error.value_of_css_property('color'), 'rgba(164, 22, 26, 1)')
        # Signed in, the error is gone.
        self.by_id('language-switch').click()
        self.sign_in(DESK)
        self.sign_out()
        self.assertEqual(self.by_id('signin-error').text, '')
        self.assertIsNone(self.by_id('signin-password').get_attribute('aria-invalid'))

    def test_end_of_the_session_leads_back_to_sign_in_with_a_message(self):
        self.sign_in(DESK)
        self.by_id('building').send_keys('00')
        # The session ends behind the page's back (expired, or the server restarted).
        self.driver.delete_all_cookies()
        self.by_id('read-card').click()
        self.wait(lambda: self.shown('view-signin'))
        self.assertEqual(self.by_id('signin-message').text, '会话已结束，请重新登录。')
        self.assertFalse(self.shown('nav'))
        self.assertFalse(self.shown('view-keys'))
        # Signed in again, nothing of the last work is left on the page.
        self.sign_in(DESK)
        self.assertEqual(self.by_id('building').get_attribute('value'), '')
        self.assertEqual(self.by_id('read-outcome').text, '')

    def test_sign_out_ends_the_session_at_the_server(self):
        self.sign_in(AUDIT)
        cookies = self.driver.get_cookies()
        self.sign_out()
        self.assertEqual(self.by_id('signin-message').text, '已退出。')
        # The old cookie, put back, opens nothing.
        for cookie in cookies:
            self.driver.add_cookie(cookie)
        self.open('#journal')
        self.wait(lambda: self.shown('view-signin'))
        self.assertFalse(self.shown('nav'))

    def test_language_switch_is_remembered_by_the_browser(self):
        self.open()
        self.assertEqual(self.by_id('signin-heading').text, '登录')
        self.by_id('language-switch').click()
        self.assertEqual(self.by_id('signin-heading').text, 'Sign in')
        self.assertEqual(self.driver.execute_script('return document.documentElement.lang'), 'en')
        self.open()
        self.assertEqual(self.by_id('signin-name').find_element('xpath', '..').text.split('\n')[0],
                         'User name')
        self.sign_in(DESK)
        self.assertEqual(self.by_id('nav-keys').text, 'Keys')
        # The dialog's English words.
        self.assertEqual([self.by_id(i).text for i in ('write-card', 'read-card', 'erase-card')],
                         ['Write', 'Read', 'Erase'])


class PlainHttpFromAnotherHostTest(ConsoleTestCase):
    """The console opened as http://desk-pc.hotel.test:PORT/ (another machine, to the browser):
    the password would cross the network as typed."""

    browser_arguments = ('--host-resolver-rules=MAP desk-pc.hotel.test 127.0.0.1',)

    @classmethod
    def setUpClass(cls):
        cls.hub = start_hub(cls, accounts=(DESK,))

    def test_sign_in_page_warns_that_the_password_travels_unencrypted(self):
        remote = f'http://desk-pc.hotel.test:{self.hub.http_port}/'
        for language, warning, how in (
                ('zh', '此连接未加密：密码将以明文在网络上传输。', 'Tls=1'),
                ('en', 'This connection is not encrypted: the password travels over the network '
                       'as plain text.', 'Tls=1')):
            with self.subTest(language):
                self.driver.get(remote)
                self.wait(lambda: self.driver.execute_script(
                    'return document.body.dataset.ready === "true"'))
                if language == 'en':
                    self.by_id('language-switch').click()
                self.assertTrue(self.shown('signin-plain'))
                text = self.by_id('signin-plain').text
                self.assertTrue(text.startswith(warning), text)
                self.assertIn(how, text)
                self.assertIn('https://', text)
        # Signing in from there still works; the warning is gone with the sign-in page.
        self.by_id('language-switch').click()
        self.by_id('signin-name').send_keys(DESK[0])
        self.by_id('signin-password').send_keys(PASSWORD)
        self.by_id('signin-button').click()
        self.wait(lambda: self.shown('nav'))
        self.assertFalse(self.shown('signin-plain'))
        # On the server's own machine the password never leaves it: no warning.
        self.open()
        self.wait(lambda: self.shown('view-signin'))
        self.assertFalse(self.shown('signin-plain'))


class IdleSessionTest(ConsoleTestCase):
    """[HttpOption] IdleMinutes=1: a desk left on the status page (which asks every 5 s) is
    signed out after the minute, with the message of any other end of a session."""

    @classmethod
    def setUpClass(cls):
        cls.hub = start_hub(cls, options={('HttpOption', 'IdleMinutes'): 1}, accounts=(DESK,))

    def test_session_left_idle_ends_with_the_usual_message(self):
        self.sign_in(DESK)
        self.go('status')
        started = time.monotonic()
        self.wait(lambda: self.shown('view-signin'), 90, 'still signed in after 90 s')
        self.assertGreaterEqual(time.monotonic() - started, 55)
        self.assertEqual(self.by_id('signin-message').text, '会话已结束，请重新登录。')
        self.assertFalse(self.shown('nav'))


class ServerLanguageTest(ConsoleTestCase):
    """[SysOption] Language=en makes English the first language of every browser."""

    @classmethod
    def setUpClass(cls):
        cls.hub = start_hub(cls, options={('SysOption', 'Language'): 'en'}, accounts=(DESK,))

    def test_server_language_is_the_default_and_the_switch_overrides_it(self):
        self.open()
        self.assertEqual(self.by_id('signin-heading').text, 'Sign in')
        self.by_id('language-switch').click()
        self.open()
        self.assertEqual(self.by_id('signin-heading').text, '登录')


if __name__ == '__main__':
    unittest.main()
