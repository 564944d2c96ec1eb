"""The key page against a real hub with its own simulated encoder and a real station: what each
button says when the encoder or the station fails, one operation at a time, the keyboard alone,
and a hostile guest name shown as text."""

import re
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from console_support import DESK, PASSWORD, ConsoleTestCase, Station, start_hub

HOSTILE = '<img src=x onerror=alert(1)>'


class KeysPageTest(ConsoleTestCase):

    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        # A short wait for a station, so that a silent one leaves a card unknown quickly.
        cls.hub = start_hub(cls, [('desk2', cls.station)],
                            {('FiasOption', 'StationTimeoutSeconds'): 2})
        cls.token = cls.hub.add_token('checker', 'admin')

    def setUp(self):
        super().setUp()
        for server in (self.hub, self.station):
            server.encoder_sim('reset')
            server.encoder_sim('latency', '0')
        self.sign_in(DESK)
        self.wait(lambda: self.shown('view-keys'))

    def calls(self, server, function):
        return sum(1 for line in server.encoder_calls() if line.startswith(function + '('))

    def test_written_card_is_read_back_and_erased_with_its_outcome_beside_each_button(self):
        self.choose_encoder('local')
        self.fill_room('00', '03', '05', 'Zhang San')
        written = self.press('write-card', 'write-outcome')
        match = re.search(r'写卡成功：卡号 (\d+)，(\S+ \S+) 至 (\S+ \S+)，客人 Zhang San', written)
        self.assertIsNotNone(match, written)
        card_no = match.group(1)
        # The stay by default: from now to tomorrow at noon, as written on the card.
        self.assertTrue(match.group(3).endswith(' 12:00:00'), written)

        read = self.press('read-card', 'read-outcome')
        self.assertRegex(read, rf'^卡号 {card_no}，门锁编码 05，起始 .+，时长 .+。$')
        self.assertEqual(self.press('erase-card', 'erase-outcome'), '销卡成功。')
        # Each outcome stays beside its own button.
        self.assertIn(card_no, self.by_id('write-outcome').text)

    def test_failures_show_the_servers_own_text(self):
        # What a PMS is answered for the same fault, to compare with what the page shows.
        def detail(method, path, body=None):
            status, problem = self.hub.api(method, path, self.token, body)
            self.assertGreaterEqual(status, 400, problem)
            return problem['detail']

        self.choose_encoder('local')
        self.hub.encoder_sim('remove')
        no_card = detail('GET', '/api/v1/encoders/local/card')
        self.assertIn(no_card, self.press('read-card', 'read-outcome'))
        self.assertIn('failed', self.by_id('read-outcome').get_attribute('class'))

        self.hub.encoder_sim('unplug')
        unplugged = detail('DELETE', '/api/v1/encoders/local/card')
        self.assertIn(unplugged, self.press('erase-card', 'erase-outcome'))

        # An empty room is named before anything reaches the encoder, and the field has focus.
        writes = self.calls(self.hub, 'QJSDK_WriteGuestCard')
        self.fill_room('00', '01', '')
        self.assertEqual(self.press('write-card', 'write-outcome'), '请填写“房号”。')
        self.assertEqual(self.driver.switch_to.active_element.get_attribute('id'), 'room')
        self.assertEqual(self.by_id('room').get_attribute('aria-invalid'), 'true')
        self.assertEqual(self.calls(self.hub, 'QJSDK_WriteGuestCard'), writes)

    def test_card_at_a_silent_station_must_be_read_before_it_is_handed_out(self):
        self.station.encoder_sim('latency', '5000')
        self.choose_encoder('desk2')
        self.fill_room('00', '02', '07')
        outcome = self.press('write-card', 'write-outcome')
        self.assertIn('卡片状态未知：请先读卡确认，再把卡交给客人。', outcome)
        self.assertIn('unknown', self.by_id('write-outcome').get_attribute('class'))
        self.assertNotIn('写卡成功', outcome)

    def test_second_click_while_an_operation_runs_does_nothing(self):
        self.choose_encoder('local')
        self.fill_room('00', '01', '09')
        functions = ('QJSDK_WriteGuestCard', 'QJSDK_ReadGuestCard', 'QJSDK_ClearGuestCard')

        def counts():
            return [self.calls(self.hub, function) for function in functions]

        # What one write asks of the encoder (it reads its card back for the number).
        before = counts()
        self.assertIn('写卡成功', self.press('write-card', 'write-outcome'))
        one_write = [after - first for after, first in zip(counts(), before)]

        self.hub.encoder_sim('latency', '1000')
        before = counts()
        self.by_id('write-card').click()
        self.by_id('write-card').click()
        self.by_id('read-card').click()
        self.by_id('erase-card').click()
        self.assertIn('写卡成功', self.wait_outcome('write-outcome'))
        self.assertEqual(self.by_id('erase-outcome').text, '')
        self.assertEqual([after - first for after, first in zip(counts(), before)], one_write)
        # Once it is done, the buttons work again.
        self.assertRegex(self.press('read-card', 'read-outcome'), r'^卡号 \d+')

    def test_each_browser_remembers_its_desks_encoder(self):
        self.choose_encoder('desk2')
        self.open()
        self.wait(lambda: self.by_id('encoder').get_attribute('value') == 'desk2')
        self.choose_encoder('local')
        self.open()
        self.wait(lambda: self.by_id('encoder').get_attribute('value') == 'local')

    def test_hostile_guest_name_shows_as_those_characters(self):
        self.choose_encoder('local')
        self.fill_room('00', '01', '11', HOSTILE)
        outcome = self.press('write-card', 'write-outcome')
        self.assertIn(f'客人 {HOSTILE}。', outcome)
        self.assertEqual(self.by_id('write-outcome').find_elements(By.TAG_NAME, 'img'), [])


class KeyboardOnlyTest(ConsoleTestCase):
    """Sign-in, the choice of encoder, the room, a write and a read with the keyboard alone."""

    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        cls.hub = start_hub(cls, [('desk2', cls.station)])

    def keys(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def focused(self):
        return self.driver.switch_to.active_element.get_attribute('id')

    def tab_to(self, element_id):
        for _ in range(60):
            if self.focused() == element_id:
                return
            self.keys(Keys.TAB)
        self.fail(f'Tab never reached #{element_id}')

    def test_whole_key_page_works_from_the_keyboard(self):
        self.open()
        self.assertEqual(self.focused(), 'signin-name')
        self.keys(DESK[0], Keys.TAB, PASSWORD, Keys.ENTER)
        self.wait(lambda: self.shown('view-keys'))

        # The station's encoder, chosen with the arrow keys.
        self.tab_to('encoder')
        self.wait(lambda: len(self.by_id('encoder').find_elements(By.TAG_NAME, 'option')) == 2)
        self.keys(Keys.END)
        self.wait(lambda: self.by_id('encoder').get_attribute('value') == 'desk2')
        self.keys(Keys.TAB, '00', Keys.TAB, '04', Keys.TAB, '12')
        self.tab_to('guest')
        self.keys('Li Si')
        self.tab_to('write-card')
        self.keys(Keys.ENTER)
        written = self.wait_outcome('write-outcome')
        self.assertRegex(written, r'^写卡成功：卡号 \d+，.+客人 Li Si。$')
        self.assertTrue(any(line.startswith('QJSDK_WriteGuestCard(12,')
                            for line in self.station.encoder_calls()),
                        self.station.encoder_calls())
        self.tab_to('read-card')
        self.keys(Keys.SPACE)
        self.assertRegex(self.wait_outcome('read-outcome'), r'^卡号 \d+，门锁编码 12，')


if __name__ == '__main__':
    unittest.main()
