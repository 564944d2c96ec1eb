"""The status page follows the stations without a reload: a stopped station is shown
unreachable within 10 seconds, and reachable again once it is back."""

import time
import unittest

from selenium.webdriver.common.by import By

from console_support import AUDIT, ConsoleTestCase, Station, start_hub


class StatusPageTest(ConsoleTestCase):

    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        cls.hub = start_hub(cls, [('desk2', cls.station)])

    def state_of(self, encoder):
        cells = self.driver.find_elements(By.CSS_SELECTOR, f'tr[data-encoder="{encoder}"] td')
        return cells[2].text if len(cells) == 4 else None

    def test_stopped_station_is_unreachable_within_ten_seconds_and_back_after_its_restart(self):
        self.sign_in(AUDIT)
        self.go('status')
        self.wait(lambda: self.state_of('desk2') == '可用', 15, 'the station is not shown reachable')
        self.assertEqual(self.state_of('local'), '可用')
        self.assertEqual(self.by_id('status-xml').text, f'端口 {self.hub.xml_port}，正在监听')
        self.assertEqual(self.by_id('status-fias').text, '未配置')
        # A mark in the page that a reload would wipe out.
        self.driver.execute_script('document.body.dataset.mark = "kept";')

        self.station.stop()
        stopped = time.monotonic()
        self.wait(lambda: self.state_of('desk2') == '无法连接', 10,
                  'the stopped station is still shown reachable after 10 s')
        self.assertLessEqual(time.monotonic() - stopped, 10.5)
        self.assertEqual(self.state_of('local'), '可用')

        self.station.start()
        self.wait(lambda: self.state_of('desk2') == '可用', 20,
                  'the restarted station is not shown reachable again')
        self.assertEqual(self.driver.execute_script('return document.body.dataset.mark'), 'kept')


if __name__ == '__main__':
    unittest.main()
