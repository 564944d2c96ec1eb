"""Every page at a desk (1280x800) and on a phone (390x844), in both languages: no sideways
scrolling, nothing serious or critical for axe-core, and a screenshot of each for review."""

import unittest

from console_support import ADMIN, DESKTOP, PHONE, ConsoleTestCase, Station, set_viewport, start_hub


class LayoutTest(ConsoleTestCase):

    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        cls.hub = start_hub(cls, [('desk2', cls.station)])
        # Entries of every channel the hub has here, so that the journal's table is filled.
        cls.hub.xml_issue('00', '05', '18', 'Chen Liu')
        cls.hub.xml_read()

    def check(self, name, size, language):
        where = f'{name} at {size[0]}x{size[1]} ({language})'
        with self.subTest(where):
            self.assert_no_sideways_scrolling(where)
            self.assert_accessible(where)
            self.screenshot(f'{name}-{size[0]}x{size[1]}-{language}')

    def fill_keys_page(self):
        # Long outcomes beside the buttons, as a clerk sees them after a write and a read.
        self.choose_encoder('local')
        self.fill_room('00', '05', '18', 'Chen Liu')
        self.press('write-card', 'write-outcome')
        self.press('read-card', 'read-outcome')

    def test_every_page_fits_both_screens_and_passes_axe(self):
        # The pages run under the listener's policy: a script or style of their own that it
        # refuses shows in the browser's log, which every test checks at its end.
        _, _, headers = self.hub.get('/')
        self.assertIn("script-src 'self'", headers.get('Content-Security-Policy', ''))
        self.assertEqual(headers.get('X-Frame-Options'), 'DENY')
        for language in ('zh', 'en'):
            self.open()
            if language == 'en':
                self.by_id('language-switch').click()
                self.wait(lambda: self.by_id('signin-heading').text == 'Sign in')
            for size in (DESKTOP, PHONE):
                set_viewport(self.driver, size)
                self.check('signin', size, language)
            self.sign_in(ADMIN)
            self.fill_keys_page()
            # The server's own encoder has one name on every page.
            local = {'zh': '本机', 'en': 'this PC'}[language]
            self.assertEqual(self.driver.execute_script(
                'const s = document.getElementById("encoder");'
                'return [...s.options].find(o => o.value === "local").textContent;'), local)
            for view in ('keys', 'journal', 'status'):
                self.go(view)
                if view == 'journal':
                    self.wait(lambda: self.journal_rows())
                    encoders = {row[3] for row in self.journal_rows()}
                    self.assertIn(local, encoders)
                    self.assertNotIn('local', encoders)
                if view == 'status':
                    self.wait(lambda: self.by_id('status-version').text != '—')
                    self.assertEqual(self.driver.execute_script(
                        'const row = document.querySelector("#encoder-rows tr[data-encoder=local]");'
                        'return [row.cells[0].textContent, row.cells[1].textContent];'),
                        [local, local])
                for size in (DESKTOP, PHONE):
                    set_viewport(self.driver, size)
                    self.check(view, size, language)
                set_viewport(self.driver, DESKTOP)
            self.sign_out()


if __name__ == '__main__':
    unittest.main()
