"""The status page follows the stations without a reload: a stopped station is shown
unreachable within 10 seconds, and reachable again once it is back; at a hub that holds a FIAS
link and at one that serves only the console and the API."""

import time
import unittest

from console_support import ADMIN, DESK, ConsoleTestCase, FiasPms, Station, free_port, start_hub


class StationFollowed:
    """The test, for a hub set up by the class that mixes it in."""

    fias_text = None  # what the page says of the hub's FIAS link

    def state_of(self, encoder):
        # In one step: the rows are made anew at every refresh.
        return self.driver.execute_script(
            'const row = [...document.querySelectorAll("#encoder-rows tr")]'
            '.find(r => r.dataset.encoder === arguments[0]);'
            'return row ? row.cells[2].textContent : null;', encoder)

    def bar(self):
        return self.by_id('bar-alerts').text

    def test_stopped_station_is_unreachable_within_ten_seconds_and_back_after_its_restart(self):
        self.sign_in(ADMIN)
        # A card read at the station first: the hub has reached it at least once.
        self.choose_encoder('desk2')
        self.press('read-card', 'read-outcome')
        self.go('status')
        self.wait(lambda: self.state_of('desk2') == '可用', 15, 'the station is not shown reachable')
        self.assertEqual(self.state_of('local'), '可用')
        self.assertEqual(self.by_id('status-xml').text, f'端口 {self.hub.xml_port}，正在监听')
        self.wait(lambda: self.by_id('status-fias').text == self.fias_text, 15)
        # A mark in the page that a reload would wipe out.
        self.driver.execute_script('document.body.dataset.mark = "kept";')

        self.station.stop()
        stopped = time.monotonic()
        self.wait(lambda: self.state_of('desk2') == '无法连接', 10,
                  'the stopped station is still shown reachable after 10 s')
        self.assertLessEqual(time.monotonic() - stopped, 10.5)
        self.assertEqual(self.state_of('local'), '可用')
        # Every page's top bar says so while it lasts, the key page's too.
        self.wait(lambda: '发卡器 desk2 无法连接（' in self.bar(), 10, self.bar())
        self.go('keys')
        self.assertIn('发卡器 desk2 无法连接（', self.bar())
        self.by_id('language-switch').click()
        self.wait(lambda: 'Encoder desk2 is unreachable (since ' in self.bar(), 5, self.bar())
        self.by_id('language-switch').click()
        self.go('status')

        self.station.start()
        self.wait(lambda: self.state_of('desk2') == '可用', 20,
                  'the restarted station is not shown reachable again')
        self.assertEqual(self.driver.execute_script('return document.body.dataset.mark'), 'kept')
        self.wait(lambda: self.bar() == '', 10, f'the bar still says {self.bar()!r}')


class StatusAtHubWithFiasLinkTest(StationFollowed, ConsoleTestCase):
    fias_text = '已连接'

    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        cls.hub = start_hub(cls, [('desk2', cls.station)], pms=FiasPms())


class StatusAtHubWithoutFiasLinkTest(StationFollowed, ConsoleTestCase):
    """Encoders.ini alone: the stations serve the console and the API, no PMS link."""
    fias_text = '未配置'

    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        cls.hub = start_hub(cls, [('desk2', cls.station)])


class FiasLinkDownTest(ConsoleTestCase):
    """A hub whose PMS does not answer: every page's top bar says that the link is down."""

    class SilentPms:
        """A PMS whose port nothing listens on."""

        def configure(self, hub):
            hub.set('FiasOption', 'Host', '127.0.0.1')
            hub.set('FiasOption', 'Port', free_port())
            hub.set('FiasOption', 'RoomMap', 'Rooms.ini')
            hub.write_file('Rooms.ini', FiasPms.ROOMS)

        def close(self):
            pass

    @classmethod
    def setUpClass(cls):
        cls.hub = start_hub(cls, accounts=(DESK,), pms=cls.SilentPms())

    def test_every_page_says_the_fias_link_is_down(self):
        self.sign_in(DESK)
        self.wait(lambda: self.by_id('bar-alerts').text == 'FIAS 连接已断开。', 15)
        self.go('status')
        self.wait(lambda: self.by_id('status-fias').text == '未连接')
        self.assertEqual(self.by_id('bar-alerts').text, 'FIAS 连接已断开。')
        self.by_id('language-switch').click()
        self.assertEqual(self.by_id('bar-alerts').text, 'The FIAS link is down.')
        # Signed out, nothing of it is left on the sign-in page.
        self.sign_out()
        self.assertEqual(self.by_id('bar-alerts').text, '')


if __name__ == '__main__':
    unittest.main()
