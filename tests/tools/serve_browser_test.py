#!/usr/bin/python3
"""qvctl serve in a real browser: headless Chromium driven through Selenium, with qvctl.exe,
qvstream.exe and the registered DLL running under Wine in the run's prefix (WINEPREFIX).

Run by CTest (label "browser"): serve_browser_test.py --bin BUILD/bin --screenshot BUILD/ui.png
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

import serve_harness
from serve_harness import WINE, EventStream, Output, Server, end_process, windows_path

STREAM_APP = 'browser_test.exe'
CONTEXT_APP = 'browser_ctx.exe'
ARGS = None

# Runs in the page before its own scripts: what the first frame shows, before any data came.
FIRST_FRAME_RECORDER = """
window.qvFirstFrame = null;
(function look() {
  requestAnimationFrame(() => {
    const badge = document.getElementById('connection');
    if (!badge) return look();
    const streams = document.querySelector('#streams .empty');
    window.qvFirstFrame = { badgeClass: badge.className, badgeText: badge.textContent,
                            ready: document.body.dataset.ready === '1', streams: streams ? streams.textContent : '' };
  });
})();
"""


def ctl(*args, check=True):
    return serve_harness.ctl(ARGS.bin, *args, check=check)


def get_raw(name):
    return ctl('get', name, '--raw').stdout.strip()


class Stream:
    """A qvstream process: registered until its standard input closes."""

    def __init__(self, *args):
        self.process = subprocess.Popen([WINE, os.path.join(ARGS.bin, 'qvstream.exe'), *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.out = Output(self.process.stdout)
        registered = self.out.wait_for(r'^registered (\d+) (\S+)', 30)
        if not registered:
            self.stop()
            raise AssertionError('qvstream did not register:\n' + '\n'.join(self.out.lines))
        self.registered_at = time.monotonic()
        self.key = registered.group(2)

    def send(self, line):
        self.process.stdin.write(line + '\n')
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()  # end of input: the stream unregisters and ends
            except OSError:
                pass
            end_process(self.process)
        return time.monotonic()


class ServeInBrowser(unittest.TestCase):
    """One server, one browser, one stream for the whole run; the tests run in order."""

    @classmethod
    def setUpClass(cls):
        if not os.environ.get('WINEPREFIX'):
            raise RuntimeError('WINEPREFIX is not set: run through ./run test')
        cls.server = cls.driver = cls.stream = None
        cls.work = tempfile.mkdtemp(prefix='qv_browser_')
        ctl('register')
        ctl('context', 'delete', CONTEXT_APP, check=False)
        ctl('context', 'delete', STREAM_APP, check=False)
        cls.reset_values()

        cls.server = Server(ARGS.bin)
        cls.url, cls.port, cls.token = cls.server.url, cls.server.port, cls.server.token

        options = webdriver.ChromeOptions()
        options.binary_location = '/usr/bin/chromium'
        for a in ('--headless=new', '--disable-gpu', '--disable-dev-shm-usage', '--window-size=1500,1250',
                  '--force-device-scale-factor=1'):
            options.add_argument(a)
        if os.geteuid() == 0:
            options.add_argument('--no-sandbox')  # Chromium's sandbox refuses to run as root
        cls.driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
        cls.driver.set_script_timeout(30)
        cls.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': FIRST_FRAME_RECORDER})

    @classmethod
    def reset_values(cls):
        serve_harness.ctl(ARGS.bin, 'batch',
                          input='set SourceGainDB -3\nset VolumeBoostState false\nset PulsegridBarCount 24\n')

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        if cls.stream:
            cls.stream.stop()
        if cls.server:
            cls.server.stop()
        ctl('context', 'delete', CONTEXT_APP, check=False)
        cls.reset_values()

    # ------------------------------------------------------------------ helpers

    def wait(self, condition, timeout=10, message=''):
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.02).until(lambda d: condition())
        except TimeoutException:
            self.fail(f'timed out after {timeout} s: {message}')

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def row(self, name):
        row = self.driver.find_element(By.CSS_SELECTOR, f'.setting[data-name="{name}"]')
        self.js('arguments[0].scrollIntoView({block: "center"})', row)
        return row

    def number_field(self, name):
        return self.row(name).find_element(By.CSS_SELECTOR, 'input.num')

    def message(self, name):
        msg = self.row(name).find_element(By.CSS_SELECTOR, '.msg')
        return msg.get_attribute('class'), msg.text

    def shown(self, name):
        return self.number_field(name).get_attribute('value')

    def type_into(self, element, text):
        element.click()
        element.send_keys(Keys.CONTROL, 'a')
        element.send_keys(text, Keys.ENTER)

    def card(self):
        cards = self.driver.find_elements(By.CSS_SELECTOR, f'.stream[data-app="{STREAM_APP}"]')
        return cards[0] if cards else None

    def request(self, method, path, body=None, headers=None):
        """A request of our own, outside the browser: (status, body text)."""
        return self.server.request(method, path, body, headers)

    # ------------------------------------------------------------------ tests

    def test_01_page_loads(self):
        self.driver.get(self.url)
        self.wait(lambda: self.js('return document.body.dataset.ready === "1"'), 30, 'the page did not load')
        # The token moved into a cookie: the address bar no longer shows it.
        self.assertNotIn('token=', self.driver.current_url)
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, '.setting')), 218)
        # Before the first data the page claims nothing: a neutral badge, no empty stream list.
        first = self.js('return window.qvFirstFrame')
        self.assertIsNotNone(first, 'the first frame was not recorded')
        self.assertFalse(first['ready'], first)
        self.assertEqual(first['badgeClass'], 'badge', first)
        self.assertNotIn('No stream', first['streams'], first)
        # The first values are no change: no row is marked as changed.
        self.assertEqual(self.js('return document.querySelectorAll(".setting.flash").length'), 0)
        self.wait(lambda: self.driver.find_element(By.ID, 'connection').text == 'live', 10, 'no event stream')
        # Search narrows the editor to matching settings.
        search = self.driver.find_element(By.ID, 'search')
        search.send_keys('VUMeterEnvergy')
        visible = [r.get_attribute('data-name') for r in self.driver.find_elements(By.CSS_SELECTOR, '.setting')
                   if r.is_displayed()]
        self.assertEqual(len(visible), 8, visible)
        search.send_keys(Keys.CONTROL, 'a')
        search.send_keys(Keys.BACKSPACE)
        self.wait(lambda: self.row('SourceGainDB').is_displayed(), 5, 'search did not clear')

    def test_02_stream_appears_and_meters_move(self):
        cls = type(self)
        cls.stream = Stream('--app', STREAM_APP, '--path', 'C:\\Games\\browser_test.exe', '--mask', '63',
                            '--meter', 'FL=-18,FR=-20,FC=-26,SW=-32', '--bars', '1=2:4,5:7,3:9,8:8,4:6')
        self.wait(lambda: self.card() is not None, 2, 'the registered stream did not appear within 2 s')
        appeared = time.monotonic() - cls.stream.registered_at
        print(f'\n  stream appeared {appeared * 1000:.0f} ms after registering', file=sys.stderr)
        card = self.card()
        self.assertIn('5.1', card.find_element(By.CSS_SELECTOR, '.mask').text)
        self.assertIn('render', card.text)
        meter = lambda ch: self.card().find_element(By.CSS_SELECTOR, f'.meter[data-channel="{ch}"]')
        self.wait(lambda: meter('FL').get_attribute('data-db') == '-18', 5, 'FL meter')
        height = meter('FL').find_element(By.CSS_SELECTOR, '.bar').value_of_css_property('height')
        cls.stream.send('meter FL=-4,FR=-9')
        self.wait(lambda: meter('FL').get_attribute('data-db') == '-4' and meter('FR').get_attribute('data-db') == '-9',
                  5, 'the meters did not move')
        time.sleep(0.2)  # the bar's height transition
        self.assertNotEqual(meter('FL').find_element(By.CSS_SELECTOR, '.bar').value_of_css_property('height'), height)
        # The stream becomes visible after 3 s of activity, and the card says so.
        self.wait(lambda: self.card().get_attribute('data-visible') == 'true', 10, 'the stream never became visible')
        # The meters refresh at 10 Hz or more while the page is open.
        start = self.js('return window.qvStreamStats.events')
        time.sleep(2)
        rate = (self.js('return window.qvStreamStats.events') - start) / 2
        print(f'  meter refresh in the browser: {rate:.1f} updates/s', file=sys.stderr)
        self.assertGreaterEqual(rate, 10)

    def test_03_float_slider_writes(self):
        slider = self.row('SourceGainDB').find_element(By.CSS_SELECTOR, 'input.slider')
        # The stored -3 exactly, not the nearest step of the slider.
        self.assertEqual(slider.get_attribute('value'), '-3')
        self.assertEqual(self.shown('SourceGainDB'), '-3')
        mark = self.stream.out.count()
        ActionChains(self.driver).click_and_hold(slider).move_by_offset(-40, 0).release().perform()
        self.wait(lambda: self.message('SourceGainDB')[1] == 'written', 10, 'the slider wrote nothing')
        stored = get_raw('SourceGainDB')
        shown = float(stored)
        self.assertLess(shown, -3)
        self.assertRegex(stored, r'^-\d+(\.\d{1,2})?$', 'a drag is rounded to a thousandth of the range')
        self.assertEqual(float(slider.get_attribute('value')), shown)
        self.assertEqual(self.shown('SourceGainDB'), stored)
        # The stream of an application without a profile of its own follows the global one.
        heard = self.stream.out.wait_for(r'^changed kQvSet_SourceGainDB = (\S+)', 10, mark)
        self.assertIsNotNone(heard, 'qvstream did not see the change:\n' + '\n'.join(self.stream.out.lines[mark:]))
        self.assertAlmostEqual(float(heard.group(1)), shown, places=3)
        type(self).slider_value = shown

    def test_04_boolean_toggle(self):
        knob = self.row('VolumeBoostState').find_element(By.CSS_SELECTOR, '.switch')
        box = knob.find_element(By.TAG_NAME, 'input')
        for expected in ('true', 'false'):
            mark = self.stream.out.count()
            knob.click()
            self.wait(lambda: box.is_selected() == (expected == 'true') and
                      self.message('VolumeBoostState')[1] == 'written', 10, 'the switch wrote nothing')
            self.assertEqual(get_raw('VolumeBoostState'), expected)
            self.assertIsNotNone(self.stream.out.wait_for(f'^changed kQvSet_VolumeBoostState = {expected}', 10, mark))

    def test_05_bad_values_are_refused(self):
        before = {n: get_raw(n) for n in ('SourceGainDB', 'PulsegridBarCount')}
        cases = [  # setting, typed, what the message says
            ('SourceGainDB', '5', 'out of range'),
            ('SourceGainDB', '-80', 'out of range'),
            ('SourceGainDB', 'loud', 'does not fit'),
            ('PulsegridBarCount', '99', 'out of range'),
            ('PulsegridBarCount', '2.5', 'does not fit'),
        ]
        for name, typed, why in cases:
            with self.subTest(name=name, typed=typed):
                self.type_into(self.number_field(name), typed)
                self.wait(lambda: why in self.message(name)[1], 10, f'no refusal for {typed!r}')
                cls, text = self.message(name)
                self.assertIn('error', cls)
                self.assertIn('nothing was written', text)
                self.assertAlmostEqual(float(self.shown(name)), float(before[name]), places=3)
        for name, value in before.items():
            self.assertEqual(get_raw(name), value, f'{name} was written')

    def test_06_write_by_another_process_shows_within_1s(self):
        ctl('set', 'SourceGainDB', '-12.5')
        written = time.monotonic()
        self.wait(lambda: self.shown('SourceGainDB') == '-12.5', 1, 'the page did not show -12.5 within 1 s')
        print(f'  a write by qvctl set showed after {(time.monotonic() - written) * 1000:.0f} ms', file=sys.stderr)
        # The event log has the change, with its time.
        entries = [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, '#log li')]
        self.assertTrue(any(re.match(r'\d\d:\d\d:\d\d\.\d{3}\s+setting\s+kQvSet_SourceGainDB = -12.5', e)
                            for e in entries), entries[:10])

    def test_06d_the_event_log_names_who_made_each_change(self):
        def changes():
            return [(e.find_element(By.CSS_SELECTOR, '.writer').text, e.text)
                    for e in self.driver.find_elements(By.CSS_SELECTOR, '#log li.kind-change')]

        def logged(writer, change):
            return any(re.fullmatch(writer, w) and 'kQvSet_SourceGainDB' in t and change in t for w, t in changes())

        ctl('set', 'SourceGainDB', '-14')
        self.wait(lambda: logged(r'pid \d+ qvctl\.exe', '-> -14'), 10, f'no change by qvctl in the log: {changes()[:6]}')
        # A registry editor's write: the server holds the profile's values, so its process
        # notices the write and enters it with the writer unknown.
        self.wait(lambda: self.shown('SourceGainDB') == '-14', 5, 'the page did not show -14')
        time.sleep(0.5)  # the server's next look at the profile's values holds -14 again
        key = 'HKLM\\Software\\Velkorcomputer.Inc\\ZORPG_1.1.2\\QuorvelSettings\\GlobalProfilQSX'
        bits = struct.unpack('<I', struct.pack('<f', -15.0))[0]
        subprocess.run([WINE, 'reg.exe', 'add', key, '/v', 'kQvSet_SourceGainDB', '/t', 'REG_DWORD', '/d', str(bits), '/f'],
                       check=True, capture_output=True, timeout=serve_harness.RUN_TIMEOUT)
        self.wait(lambda: logged('unknown', '-14 -> -15'), 10, f'no foreign change in the log: {changes()[:6]}')
        ctl('set', 'SourceGainDB', '-12.5')  # where test_06 left it, for the tests after this one
        self.wait(lambda: self.shown('SourceGainDB') == '-12.5', 5, 'the page did not show -12.5 again')

    def test_07_application_context(self):
        ctl('--app', CONTEXT_APP, 'set', 'SourceGainDB', '-20')
        self.driver.find_element(By.ID, 'create-name').send_keys(CONTEXT_APP, Keys.ENTER)
        self.wait(lambda: self.js('return document.body.dataset.context') == CONTEXT_APP, 10, 'no switch')
        self.wait(lambda: self.shown('SourceGainDB') == '-20', 5, "the context's value is not shown")
        self.assertIn(CONTEXT_APP, self.driver.find_element(By.ID, 'context-badge').text)
        # Back to the global profile from the list, then delete the application profile.
        self.driver.find_element(By.CSS_SELECTOR, '#contexts li[data-context=""] .switch-to').click()
        self.wait(lambda: self.js('return document.body.dataset.context') == '', 10, 'no switch back')
        self.wait(lambda: self.shown('SourceGainDB') == '-12.5', 5, 'the global value is not shown')
        self.driver.find_element(By.CSS_SELECTOR, f'#contexts li[data-context="{CONTEXT_APP}"] .delete').click()
        self.wait(lambda: not self.driver.find_elements(By.CSS_SELECTOR, f'#contexts li[data-context="{CONTEXT_APP}"]'),
                  10, 'the deleted profile is still listed')
        self.assertNotIn(CONTEXT_APP, ctl('context', 'list').stdout)

    def test_08_save_and_load(self):
        result = self.driver.find_element(By.ID, 'file-result')
        # A file that does not exist is an error, not an empty load.
        self.driver.find_element(By.ID, 'load-path').send_keys(windows_path(os.path.join(self.work, 'missing.qsx')),
                                                               Keys.ENTER)
        self.wait(lambda: 'error' in result.get_attribute('class'), 10, 'a missing file loaded')
        self.assertIn('ERROR_FILE_NOT_FOUND', result.text)

        path = os.path.join(self.work, 'browser.qsx')
        self.driver.find_element(By.ID, 'save-path').send_keys(windows_path(path), Keys.ENTER)
        self.wait(lambda: result.text.startswith('saved to'), 20, 'no save: ' + result.text)
        self.assertTrue(os.path.getsize(path) > 0)
        ctl('set', 'SourceGainDB', '-30')
        self.wait(lambda: self.shown('SourceGainDB') == '-30', 5, 'the page did not follow qvctl set')
        field = self.driver.find_element(By.ID, 'load-path')
        field.send_keys(Keys.CONTROL, 'a')
        field.send_keys(windows_path(path), Keys.ENTER)
        self.wait(lambda: result.text.startswith('loaded'), 20, 'no load: ' + result.text)
        changed = result.find_elements(By.CSS_SELECTOR, 'li[data-name="SourceGainDB"]')
        self.assertEqual(len(changed), 1, result.text)
        self.assertIn('-30 → -12.5', changed[0].text)
        self.assertEqual(self.shown('SourceGainDB'), '-12.5')
        self.assertEqual(get_raw('SourceGainDB'), '-12.5')

    def test_09_requests_without_token_or_foreign_host(self):
        cookie = {'Cookie': f'qvctl_token_{self.port}={self.token}'}
        write = dict(cookie, **{'X-QV-Token': self.token, 'Content-Type': 'application/json'})
        setting = '/api/settings/49'  # kQvSet_SourceGainDB
        cases = [  # what, method, path, headers, body, status
            ('no token', 'GET', '/', {}, None, 403),
            ('no token, api', 'GET', '/api/profile', {}, None, 403),
            ('wrong token', 'GET', '/api/profile', {'Cookie': f'qvctl_token_{self.port}=' + '0' * 32}, None, 403),
            ('foreign Host', 'GET', f'/?token={self.token}', {'Host': f'rebind.example:{self.port}'}, None, 403),
            ('foreign Host with cookie', 'GET', '/api/profile', dict(cookie, Host='rebind.example'), None, 403),
            ('write without token header', 'POST', setting, dict(cookie, **{'Content-Type': 'application/json'}),
             '{"value": -1}', 403),
            ('cross-origin write', 'POST', setting, dict(write, Origin='http://evil.example'), '{"value": -1}', 403),
            ('write as a form', 'POST', setting, dict(write, **{'Content-Type': 'text/plain'}), '{"value": -1}', 415),
            ('malformed JSON', 'POST', setting, write, '{"value": ', 400),
            ('no value', 'POST', setting, write, '{}', 400),
            ('no such setting', 'POST', '/api/settings/999', write, '{"value": 1}', 404),
            ('oversized body', 'POST', setting, write, '{"value": "' + 'x' * 300000 + '"}', 413),
            ('a file from disk', 'GET', '/../../../../etc/passwd', cookie, None, 404),
            ('the page with the cookie', 'GET', '/', cookie, None, 200),
        ]
        for what, method, path, headers, body, status in cases:
            with self.subTest(what):
                got, text = self.request(method, path, body, headers)
                self.assertEqual(got, status, text[:200])
        # None of that wrote anything, and the server goes on.
        self.assertEqual(get_raw('SourceGainDB'), '-12.5')
        self.assertEqual(self.request('GET', '/api/streams', headers=cookie)[0], 200)

    def test_06b_unsupported_settings_cannot_be_edited(self):
        # One unsupported setting of each type that has an editor, found in the page.
        names = self.js("""
            const seen = {};
            for (const row of document.querySelectorAll('.setting.unsupported'))
              if (row.dataset.type !== 'String' && !(row.dataset.type in seen)) seen[row.dataset.type] = row.dataset.name;
            return seen;""")
        self.assertGreaterEqual(set(names), {'Boolean', 'Float', 'LongInt', 'FloatArray', 'ByteArray'})
        for kind, name in sorted(names.items()):
            with self.subTest(type=kind, name=name):
                row = self.row(name)
                controls = row.find_elements(By.CSS_SELECTOR, 'input, textarea, button')
                self.assertTrue(controls)
                self.assertEqual([c.get_attribute('outerHTML')[:60] for c in controls if c.is_enabled()], [])
                self.assertIn('not supported by the component', row.text)
                self.assertNotIn('refused', row.text)
        # A supported row keeps working controls.
        self.assertTrue(self.row('SourceGainDB').find_element(By.CSS_SELECTOR, 'input.slider').is_enabled())

    def test_06c_a_locked_setting_shows_its_lock_and_takes_no_input(self):
        key = r'HKLM\Software\Policies\Velkorcomputer.Inc\ZORPG_1.1.2\QuorvelSettings\Locked'
        reg = lambda *a: subprocess.run([WINE, 'reg', *a, '/reg:64'], capture_output=True, timeout=serve_harness.RUN_TIMEOUT,
                                        stdin=subprocess.DEVNULL, check=True)
        reg('add', key, '/v', 'kQvSet_GainDBCenter', '/t', 'REG_SZ', '/d', '-6.5', '/f')
        try:
            self.wait(lambda: 'locked' in self.row('GainDBCenter').get_attribute('class').split(), 5,
                      'the row did not show the lock')
            self.assertEqual('-6.5', self.shown('GainDBCenter'))
            self.assertFalse(self.number_field('GainDBCenter').is_enabled())
            badge = self.row('GainDBCenter').find_element(By.CSS_SELECTOR, '.badge.lock')
            self.assertIn('locked by policy', badge.text)
            self.assertTrue(self.number_field('GainDBSubwoofer').is_enabled())
        finally:
            reg('delete', key, '/f')

    def test_10_a_refused_event_stream_is_tried_again(self):
        self.driver.get('about:blank')  # the page's own stream ends
        time.sleep(1)  # the server finds it closed at its next write
        held = []
        try:
            while len(held) < 50:
                s = EventStream(self.server)
                status = s.status(time.monotonic() + 10)
                if status != 200:
                    s.close()
                    break
                held.append(s)
            self.assertEqual(status, 503, 'the server never refused an event stream')
            self.driver.get(self.url)
            self.wait(lambda: self.js('return document.body.dataset.ready === "1"'), 30, 'the page did not load')
            badge = self.driver.find_element(By.ID, 'connection')
            self.wait(lambda: badge.text == 'reconnecting', 10, 'the refused stream was not noticed')
        finally:
            for s in held:
                s.close()
        self.wait(lambda: badge.text == 'live', 15, 'the page did not connect again')
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, '.setting')), 218)

    def test_90_screenshot(self):
        self.stream.send('meter FL=-7,FR=-8,FC=-15,SW=-21')
        self.driver.find_element(By.ID, 'search').send_keys('Gain')
        self.driver.find_element(By.ID, 'only-supported').click()
        self.js('window.scrollTo(0, 0)')
        self.wait(lambda: 'show' not in self.driver.find_element(By.ID, 'toast').get_attribute('class'), 6,
                  'a message stays on the page')
        time.sleep(0.5)
        os.makedirs(os.path.dirname(ARGS.screenshot), exist_ok=True)
        self.assertTrue(self.driver.save_screenshot(ARGS.screenshot))
        print(f'  screenshot: {ARGS.screenshot}', file=sys.stderr)

    def test_95_stream_disappears(self):
        ended = self.stream.stop()
        self.wait(lambda: self.card() is None, 5, 'the ended stream is still shown')
        print(f'  stream vanished {(time.monotonic() - ended) * 1000:.0f} ms after its process ended', file=sys.stderr)


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin', required=True, help='folder of qvctl.exe and qvstream.exe')
    parser.add_argument('--screenshot', required=True, help='where the screenshot goes (a .png)')
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], '-v', *rest])
