"""What the tests of qvctl serve share: qvctl and qvstream under Wine in the run's prefix
(WINEPREFIX), a running server, and plain HTTP requests to it."""

import http.client
import os
import re
import signal
import socket
import subprocess
import threading
import time

WINE = '/usr/lib/wine/wine64'
RUN_TIMEOUT = 120  # one qvctl command under Wine


def windows_path(path):
    """The Wine drive path of a Linux path (Z: is the root)."""
    return 'Z:' + path.replace('/', '\\')


def ctl(bin_dir, *args, check=True, input=None):
    r = subprocess.run([WINE, os.path.join(bin_dir, 'qvctl.exe'), *args], capture_output=True, text=True,
                       timeout=RUN_TIMEOUT, input=input, stdin=None if input is not None else subprocess.DEVNULL)
    if check and r.returncode != 0:
        raise AssertionError(f'qvctl {" ".join(args)} failed ({r.returncode}):\n{r.stdout}{r.stderr}')
    return r


class Output:
    """The lines a child process prints, collected by a thread, waited on by pattern."""

    def __init__(self, pipe):
        self.lines = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self.thread.start()

    def _read(self, pipe):
        for line in pipe:
            with self.cond:
                self.lines.append(line.rstrip('\r\n'))
                self.cond.notify_all()

    def wait_for(self, pattern, timeout, start=0):
        """The first match of `pattern` in the lines from index `start` on, or None."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines[start:]:
                    m = regex.search(line)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def count(self):
        with self.cond:
            return len(self.lines)


def end_process(process, timeout=30):
    """Waits for `process` to end, killing it (by its own handle) after `timeout` seconds."""
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Server:
    """A `qvctl serve --port 0` process, until stop()."""

    def __init__(self, bin_dir, *args):
        self.process = subprocess.Popen([WINE, os.path.join(bin_dir, 'qvctl.exe'), 'serve', '--port', '0', *args],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, bufsize=1)
        self.out = Output(self.process.stdout)
        started = self.out.wait_for(r'open (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))', 60)
        if not started:
            self.stop()
            raise AssertionError('qvctl serve did not start:\n' + '\n'.join(self.out.lines))
        self.url, self.port, self.token = started.group(1), int(started.group(2)), started.group(3)
        self.cookie = {'Cookie': f'qvctl_token_{self.port}={self.token}'}
        self.write_headers = dict(self.cookie, **{'X-QV-Token': self.token, 'Content-Type': 'application/json'})

    def request(self, method, path, body=None, headers=None, timeout=10):
        """One request on a connection of its own: (status, body text)."""
        conn = http.client.HTTPConnection('127.0.0.1', self.port, timeout=timeout)
        try:
            h = {'Host': f'127.0.0.1:{self.port}'}
            h.update(headers or {})
            conn.request(method, path, body=body, headers=h)
            r = conn.getresponse()
            return r.status, r.read().decode('utf-8', 'replace')
        finally:
            conn.close()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)  # the console's Ctrl-C
            end_process(self.process)


class EventStream:
    """A raw connection to /api/events: its status, then everything it receives, read by a thread."""

    def __init__(self, server):
        self.sock = socket.create_connection(('127.0.0.1', server.port), timeout=10)
        self.sock.sendall((f'GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n'
                           f'Cookie: {server.cookie["Cookie"]}\r\nAccept: text/event-stream\r\n\r\n').encode())
        self.data = b''
        self.cond = threading.Condition()
        self.thread = None

    def status(self, deadline):
        """The status code of the answer, or None when none came by `deadline` (time.monotonic)."""
        try:
            while b'\r\n\r\n' not in self.data:
                self.sock.settimeout(max(0.001, deadline - time.monotonic()))
                chunk = self.sock.recv(4096)
                if not chunk:
                    break
                self.data += chunk
        except OSError:
            return None
        head = self.data.split(b'\r\n\r\n', 1)[0].decode('latin-1')
        parts = head.split(' ', 2)
        self.headers = head.lower()
        return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else None

    def keep_reading(self):
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        self.sock.settimeout(None)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return
                with self.cond:
                    self.data += chunk
                    self.cond.notify_all()
        except OSError:
            return

    def wait_for(self, needle, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while needle not in self.data:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(left)
            return True

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
