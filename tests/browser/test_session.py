"""Sign-in and the session: the role decides what is shown, a wrong password and too many of
them are said in words, the session's end leads back to sign-in with a message, sign-out, and
the language (the server's default, the page's own switch remembered by the browser)."""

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
            self.wait_text('signin-outcome', lambda text: text == '用户名或密码错误。')
            # So that the next answer shows as a new text.
            self.driver.execute_script('document.getElementById("signin-outcome").textContent=""')
        self.by_id('signin-password').clear()
        self.by_id('signin-password').send_keys(PASSWORD)
        self.by_id('signin-button').click()
        self.wait_text('signin-outcome', lambda text: text.startswith('登录失败次数过多，请 '))
        self.assertFalse(self.shown('nav'))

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
