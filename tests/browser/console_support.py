"""What the console's browser tests share: real servers in temporary data folders, accounts,
the simulated encoder, and a headless Chromium driven by Selenium.

CTest passes the folders in the environment:
  DOORLOCK_PROGRAM_FOLDER  build/bin (the server, doorlock-settings, encoder-sim, www/)
  DOORLOCK_AXE             axe.min.js from the npm tools (./setup.sh installs it)
  DOORLOCK_SCREENSHOTS     where the screenshots for review go
"""

import glob
import http.client
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

PROGRAM_FOLDER = os.environ.get('DOORLOCK_PROGRAM_FOLDER', '')
AXE = os.environ.get('DOORLOCK_AXE', '')
SCREENSHOTS = os.environ.get('DOORLOCK_SCREENSHOTS', '')

PASSWORD = 'correct horse 7'
DESK = ('frontdesk', 'desk')
AUDIT = ('security', 'audit')
ADMIN = ('itadmin', 'admin')

DESKTOP = (1280, 800)
PHONE = (390, 844)


def program(name):
    return os.path.join(PROGRAM_FOLDER, name)


def free_port():
    """A TCP port that nothing holds at the moment of asking, below the range from which the
    system gives ports to outgoing connections: a port from that range may be taken by one (a
    benchmark's thousands, say) before the server binds it."""
    try:
        with open('/proc/sys/net/ipv4/ip_local_port_range') as f:
            ephemeral_low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        ephemeral_low = 32768
    for _ in range(200):
        port = random.randrange(10000, max(ephemeral_low, 10001))
        with socket.socket() as s:
            try:
                s.bind(('0.0.0.0', port))
            except OSError:
                continue
            return port
    raise RuntimeError('no free TCP port')


def run(args, stdin=None):
    """Runs a program of the build; raises with its output unless it exits 0."""
    done = subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError(f'{args} exited {done.returncode}: {done.stdout}{done.stderr}')
    return done.stdout


class Server:
    """The real QJR7Doorlock of the build on a temporary data folder (--folder), with Qt's
    offscreen platform. The programs, the encoder library and www/ stay in the program folder."""

    def __init__(self, name):
        self.folder = tempfile.mkdtemp(prefix=f'console-{name}-')
        self.options = {}
        self.process = None
        self.started_once = False
        self.pick_ports()
        shutil.copy(program('Client.mdb'), self.folder)

    def pick_ports(self):
        self.xml_port = free_port()
        self.set('SysOption', 'DoorlockPortNo', self.xml_port)

    def set(self, section, key, value):
        self.options.setdefault(section, {})[key] = str(value)

    def file(self, name):
        return os.path.join(self.folder, name)

    def write_file(self, name, text):
        with open(self.file(name), 'w', encoding='gbk', newline='') as f:
            f.write(text)

    def start(self, ready):
        """Starts the server and waits until `ready()` holds (30 s at most). A free port that
        another program took before the server bound it is given up for new ones, at the first
        start only (a restart keeps the ports that others know)."""
        for _ in range(3):
            self.launch()
            if self.wait_until_ready(ready):
                self.started_once = True
                return
            self.stop()
            if self.started_once:
                break
            self.pick_ports()
        raise RuntimeError(f'the server in {self.folder} could not bind its ports:\n'
                           + self.server_output())

    def launch(self):
        text = ''
        for section, keys in self.options.items():
            text += f'[{section}]\r\n' + ''.join(f'{k}={v}\r\n' for k, v in keys.items())
        self.write_file('Option.ini', text)
        environment = dict(os.environ, QT_QPA_PLATFORM='offscreen')
        self.output = open(self.file('server-output.txt'), 'wb')
        self.process = subprocess.Popen([program('QJR7Doorlock'), '--folder', self.folder],
                                        stdout=self.output, stderr=subprocess.STDOUT,
                                        env=environment)

    def wait_until_ready(self, ready):
        """True once ready; False when a port was taken; raises for anything else."""
        deadline = time.monotonic() + 30
        while not ready():
            if 'already in use' in self.server_output():
                return False
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f'the server in {self.folder} did not start:\n'
                                   + self.log() + self.server_output())
            time.sleep(0.1)
        return True

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process:
            self.output.close()
        self.process = None

    def remove(self):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def log(self):
        """Every operation log of the folder, as text."""
        text = ''
        for name in sorted(glob.glob(os.path.join(self.folder, '*.LOG'))):
            with open(name, 'rb') as f:
                text += f.read().decode('gbk', errors='replace')
        return text

    def server_output(self):
        try:
            with open(self.file('server-output.txt'), 'rb') as f:
                return f.read().decode('utf-8', errors='replace')
        except OSError:
            return ''

    def encoder_sim(self, *args):
        return run([program('encoder-sim'), '--dir', self.folder, *args])

    def encoder_calls(self):
        """The simulated encoder's journal of library calls, one line each."""
        try:
            with open(self.file('EncoderSim.log'), encoding='utf-8', errors='replace') as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def add_user(self, name, role, password=PASSWORD):
        run([program('doorlock-settings'), '--folder', self.folder, 'user', 'add', name,
             '--role', role, '--password-stdin'], stdin=password + '\n')

    def add_token(self, name, role):
        """A new API token (printed once by doorlock-settings)."""
        return run([program('doorlock-settings'), '--folder', self.folder, 'token', 'add', name,
                    '--role', role]).strip()


class Station(Server):
    """A server that serves its encoder to the hub on EncoderServicePort."""

    def __init__(self):
        super().__init__('station')
        self.set('SysOption', 'AllowedClients', '127.0.0.1')

    def pick_ports(self):
        super().pick_ports()
        self.service_port = free_port()
        self.set('SysOption', 'EncoderServicePort', self.service_port)

    def start(self):
        # The log of a restart still holds the first start's line: one more is the sign.
        before = self.log().count(self.started_line())
        super().start(lambda: self.log().count(self.started_line()) > before)

    def started_line(self):
        return f'发卡器服务已启动：端口{self.service_port}'


class Hub(Server):
    """The server the console talks to: the HTTP listener on, its own encoder `local`, and
    stations named in Encoders.ini."""

    def __init__(self, stations=()):
        super().__init__('hub')
        if stations:
            self.set('FiasOption', 'Encoders', 'Encoders.ini')
            self.write_file('Encoders.ini', '[Encoders]\r\n1=local\r\n' + ''.join(
                f'{name}=127.0.0.1:{station.service_port}\r\n' for name, station in stations))

    def pick_ports(self):
        super().pick_ports()
        self.http_port = free_port()
        self.set('HttpOption', 'Port', self.http_port)

    @property
    def url(self):
        return f'http://127.0.0.1:{self.http_port}/'

    def start(self):
        super().start(self.answers)

    def answers(self):
        try:
            return self.get('/api/v1/console')[0] == 200
        except OSError:
            return False

    def get(self, path, headers=None):
        connection = http.client.HTTPConnection('127.0.0.1', self.http_port, timeout=10)
        try:
            connection.request('GET', path, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.read(), dict(response.getheaders())
        finally:
            connection.close()

    def api(self, method, path, token, body=None):
        """A call as a PMS makes it (a token, no browser): the status and the decoded JSON."""
        connection = http.client.HTTPConnection('127.0.0.1', self.http_port, timeout=60)
        try:
            headers = {'Authorization': f'Bearer {token}', 'Accept': 'application/json'}
            data = None
            if body is not None:
                headers['Content-Type'] = 'application/json'
                data = json.dumps(body).encode()
            connection.request(method, path, body=data, headers=headers)
            response = connection.getresponse()
            text = response.read()
            return response.status, json.loads(text) if text else None
        finally:
            connection.close()

    def xml(self, *args):
        """A request from a PMS over the XML listener, through doorlock-client; its exit code
        (0 answered 200, 1 answered 500)."""
        return subprocess.run([program('doorlock-client'), '--port', str(self.xml_port), *args],
                              capture_output=True, timeout=60).returncode

    def xml_issue(self, building, floor, room, guest='Test'):
        return self.xml('issue', '--building', building, '--floor', floor, '--room', room,
                        '--checkin', '2026-05-01 14:00:00', '--checkout', '2026-05-03 12:00:00',
                        '--guest', guest)

    def xml_read(self):
        return self.xml('read')


class FiasPms:
    """The PMS's end of a FIAS link, enough to hold one alive: it listens, starts the link
    (LS) when the hub connects, and answers each LS or LA of the hub with LA."""

    ROOMS = '[101]\r\nBuildingCode=00\r\nFloorCode=01\r\nRoomCode=01\r\n'

    def __init__(self):
        self.listener = socket.create_server(('127.0.0.1', 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            def send(record):
                stamp = time.strftime('DA%y%m%d|TI%H%M%S|')
                connection.sendall(b'\x02' + f'{record}|{stamp}'.encode('ascii') + b'\x03')
            send('LS')
            pending = b''
            while True:
                data = connection.recv(4096)
                if not data:
                    return
                pending += data
                while b'\x03' in pending:
                    record, pending = pending.split(b'\x03', 1)
                    if record.lstrip(b'\x02')[:2] in (b'LS', b'LA'):
                        send('LA')

    def close(self):
        self.listener.close()

    def configure(self, hub):
        """The hub's link to this PMS, with the room map that a link needs."""
        hub.set('FiasOption', 'Host', '127.0.0.1')
        hub.set('FiasOption', 'Port', self.port)
        hub.set('FiasOption', 'RoomMap', 'Rooms.ini')
        hub.write_file('Rooms.ini', self.ROOMS)


def start_hub(test_class, stations=(), options=None, accounts=(DESK, AUDIT, ADMIN), pms=None):
    """Starts, for a test class, a hub with `accounts` (and `stations`, a tuple of (name,
    Station) started first); everything is stopped and removed after the class."""
    for _, station in stations:
        test_class.addClassCleanup(station.remove)
        station.start()
    hub = Hub(stations)
    test_class.addClassCleanup(hub.remove)
    for (section, key), value in (options or {}).items():
        hub.set(section, key, value)
    if pms:
        test_class.addClassCleanup(pms.close)
        pms.configure(hub)
    for name, role in accounts:
        hub.add_user(name, role)
    hub.start()
    return hub


def chromium(downloads=None, arguments=(), network_log=False):
    """Headless Chromium of Debian, through its chromium-driver: `arguments` added to its
    command line, and with `network_log` the DevTools network events in the 'performance' log."""
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which('chromium') or '/usr/bin/chromium'
    for argument in ('--headless=new', '--no-sandbox', '--disable-dev-shm-usage',
                     '--disable-gpu', '--no-first-run', '--lang=zh-CN',
                     f'--window-size={DESKTOP[0]},{DESKTOP[1]}', *arguments):
        options.add_argument(argument)
    # The page's console, so that a test sees a script error or a refused style or script.
    logs = {'browser': 'ALL'}
    if network_log:
        logs['performance'] = 'ALL'
    options.set_capability('goog:loggingPrefs', logs)
    if downloads:
        options.add_experimental_option('prefs', {
            'download.default_directory': downloads,
            'download.prompt_for_download': False,
        })
    service = Service(shutil.which('chromedriver') or '/usr/bin/chromedriver')
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_script_timeout(30)
    if downloads:
        driver.execute_cdp_cmd('Page.setDownloadBehavior',
                               {'behavior': 'allow', 'downloadPath': downloads})
    return driver


def set_viewport(driver, size):
    """The page's viewport exactly `size` (CSS pixels); the phone as a phone (mobile viewport)."""
    width, height = size
    driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
        'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': width < 600})


class ConsoleTestCase(unittest.TestCase):
    """A test with a browser of its own (a fresh profile: no cookies, no stored choices)."""

    hub = None  # set by each test class's setUpClass

    browser_arguments = ()  # further Chromium arguments for the class's browsers
    network_log = False  # whether its browsers log the network events (for what moved)

    def setUp(self):
        self.downloads = tempfile.mkdtemp(prefix='console-downloads-')
        self.driver = chromium(self.downloads, self.browser_arguments, self.network_log)
        self.addCleanup(shutil.rmtree, self.downloads, True)
        self.addCleanup(self.driver.quit)

    def tearDown(self):
        # No page may have opened a dialog (the hostile names would, if run as markup).
        try:
            alert = self.driver.switch_to.alert
            text = alert.text
            alert.dismiss()
            self.fail(f'the page opened a dialog: {text}')
        except NoAlertPresentException:
            pass
        errors = [entry for entry in self.driver.get_log('browser')
                  if entry['level'] == 'SEVERE' and not self.expected_console_error(entry)]
        self.assertEqual(errors, [], 'the browser reported errors')

    def expected_console_error(self, entry):
        # Chromium logs every answer >= 400 to fetch(); the pages handle those themselves.
        return 'Failed to load resource' in entry['message']

    # -- waiting and finding --------------------------------------------------------------

    def wait(self, condition, seconds=15, message=''):
        try:
            return WebDriverWait(self.driver, seconds, poll_frequency=0.1).until(
                lambda driver: condition())
        except TimeoutException:
            self.fail(message or 'waited in vain')

    def by_id(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def shown(self, element_id):
        return self.by_id(element_id).is_displayed()

    def wait_text(self, element_id, predicate, seconds=15):
        """The element's text once `predicate(text)` holds; fails with the text last seen."""
        seen = []

        def check():
            seen[:] = [self.by_id(element_id).text]
            return predicate(seen[0])
        try:
            WebDriverWait(self.driver, seconds, poll_frequency=0.1).until(lambda d: check())
        except TimeoutException:
            self.fail(f'#{element_id} shows {seen[0]!r}')
        return seen[0]

    def wait_outcome(self, element_id, seconds=20):
        """The text of an operation's outcome once it is no longer pending, without the time
        that stands before it (outcome_time gives that)."""
        self.wait(lambda: 'pending' not in self.by_id(element_id).get_attribute('class')
                  and self.by_id(element_id).text != '', seconds,
                  f'#{element_id} stayed pending: {self.by_id(element_id).text!r}')
        return self.outcome_body(element_id)

    def outcome_body(self, element_id):
        return self.driver.execute_script(
            'const body = document.querySelector(`#${arguments[0]} .outcome-body`);'
            'return body ? body.innerText : "";', element_id)

    def outcome_time(self, element_id):
        """The time shown before an outcome (with its "earlier" mark, if any)."""
        return self.driver.execute_script(
            'const time = document.querySelector(`#${arguments[0]} .outcome-time`);'
            'return time ? time.textContent : null;', element_id)

    # -- the console ------------------------------------------------------------------------

    def open(self, fragment=''):
        self.driver.get(self.hub.url + fragment)
        self.wait(lambda: self.driver.execute_script(
            'return document.body.dataset.ready === "true"'), message='the page did not start')

    def sign_in(self, account, password=PASSWORD):
        name, _ = account
        if not self.driver.current_url.startswith(self.hub.url) or not self.shown('view-signin'):
            self.open()
        self.wait(lambda: self.shown('view-signin'))
        self.by_id('signin-name').clear()
        self.by_id('signin-name').send_keys(name)
        self.by_id('signin-password').clear()
        self.by_id('signin-password').send_keys(password)
        self.by_id('signin-button').click()
        self.wait(lambda: self.shown('nav'), message='not signed in: ' + self.driver.execute_script(
            'return document.getElementById("signin-error")?.textContent'
            ' ?? document.getElementById("signin-outcome").textContent;'))

    def sign_out(self):
        self.by_id('sign-out').click()
        self.wait(lambda: self.shown('view-signin'))

    def go(self, view):
        self.by_id(f'nav-{view}').click()
        self.wait(lambda: self.shown(f'view-{view}'))

    def choose_encoder(self, name):
        self.wait(lambda: any(option.get_attribute('value') == name for option in
                              self.by_id('encoder').find_elements(By.TAG_NAME, 'option')),
                  message=f'no encoder {name} to choose')
        self.driver.execute_script(
            'const s = document.getElementById("encoder"); s.value = arguments[0];'
            's.dispatchEvent(new Event("change"));', name)

    def fill_room(self, building, floor, room, guest=''):
        for element_id, value in (('building', building), ('floor', floor), ('room', room),
                                  ('guest', guest)):
            self.by_id(element_id).clear()
            self.by_id(element_id).send_keys(value)

    def press(self, button_id, outcome_id):
        self.by_id(button_id).click()
        return self.wait_outcome(outcome_id)

    def erase_card(self):
        """销卡, confirmed in the page's dialog: the outcome's text."""
        self.by_id('erase-card').click()
        self.wait(lambda: self.shown('erase-dialog'), message='销卡 did not ask first')
        self.by_id('erase-yes').click()
        self.wait(lambda: not self.shown('erase-dialog'))
        return self.wait_outcome('erase-outcome')

    def journal_rows(self):
        """The journal table's rows as lists of cell texts (textContent: phone or desk)."""
        return self.driver.execute_script(
            'return [...document.querySelectorAll("#journal-rows tr")].map('
            'r => [...r.cells].map(c => c.textContent));')

    def journal_times(self):
        """The exact time of each journal row, as the server sent it (the cell's tooltip)."""
        return self.driver.execute_script(
            'return [...document.querySelectorAll("#journal-rows tr")].map('
            'r => r.cells[0].querySelector("time").title);')

    # -- checks -----------------------------------------------------------------------------

    def assert_no_sideways_scrolling(self, where):
        widths = self.driver.execute_script(
            'const e = document.documentElement; return [e.scrollWidth, e.clientWidth];')
        self.assertLessEqual(widths[0], widths[1], f'sideways scrolling on {where}')

    def assert_accessible(self, where):
        """axe-core, run in the page, finds nothing serious or critical."""
        self.assertTrue(AXE and os.path.isfile(AXE),
                        f'axe-core is missing ({AXE!r}): run ./setup.sh\'s node_tools')
        with open(AXE, encoding='utf-8') as f:
            self.driver.execute_script(f.read())
        result = self.driver.execute_async_script(
            'const done = arguments[arguments.length - 1];'
            'axe.run(document).then(r => done(JSON.stringify(r.violations)),'
            ' e => done(JSON.stringify([{id: "axe failed", impact: "critical", help: String(e)}])));')
        violations = [v for v in json.loads(result) if v.get('impact') in ('serious', 'critical')]
        self.assertEqual([(v['id'], v.get('help'), [n.get('target') for n in v.get('nodes', [])])
                          for v in violations], [], f'axe-core on {where}')

    def screenshot(self, name):
        self.assertTrue(SCREENSHOTS, 'DOORLOCK_SCREENSHOTS is not set')
        os.makedirs(SCREENSHOTS, exist_ok=True)
        self.assertTrue(self.driver.save_screenshot(os.path.join(SCREENSHOTS, name + '.png')))
