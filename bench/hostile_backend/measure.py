#!/usr/bin/env python3
"""What a hostile backend costs the client: its peak memory and the time until it gives up.

Serves on 127.0.0.1 a backend whose sign-in answer is one of:
  flood   a 3 GB answer sent as fast as the client reads it
  drip    an answer that never ends, one byte every 8 seconds
  silent  nothing at all after the request (the client's idle figure: memory while it waits)
starts the client against it (a build whose default base URL is a plain-http one, e.g. the
"demo" preset: the backend stands in as the proxy the environment names, on a free port),
with a fresh home and the feature-flag service unreachable, and
prints per mode: the client's peak resident memory (VmHWM) and the time from the request's
arrival to the client's failure line. Every run is bounded in time; loopback only.

  bench/hostile_backend/measure.py --client build/demo/src/kevra-vpn [mode...]
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

FLOOD_BYTES = 3_000_000_000
DRIP_SECONDS = 8
CHUNK = b"a" * (256 * 1024)


class Backend(threading.Thread):
    """One-mode HTTP server: records when the request came and what happened to the answer."""

    def __init__(self, mode):
        super().__init__(daemon=True)
        self.mode = mode
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.listener.listen(8)
        self.request_at = None
        self.sent = 0
        self.closed_by_client_at = None
        self.stopping = False

    def run(self):
        self.listener.settimeout(0.5)
        while not self.stopping:
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def serve(self, connection):
        data = b""
        with connection:
            while b"\r\n\r\n" not in data:
                piece = connection.recv(65536)
                if not piece:
                    return
                data += piece
            if self.request_at is None:
                self.request_at = time.monotonic()
            try:
                if self.mode == "flood":
                    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                       b"Connection: close\r\n\r\n")
                    while self.sent < FLOOD_BYTES and not self.stopping:
                        connection.sendall(CHUNK)
                        self.sent += len(CHUNK)
                elif self.mode == "drip":
                    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                       b"Connection: close\r\n\r\n{")
                    while not self.stopping:
                        time.sleep(DRIP_SECONDS)
                        connection.sendall(b" ")
                        self.sent += 1
                else:
                    while not self.stopping:
                        if connection.recv(1, socket.MSG_PEEK) == b"":
                            raise ConnectionResetError
                        time.sleep(0.2)
            except (BrokenPipeError, ConnectionResetError):
                self.closed_by_client_at = time.monotonic()

    def stop(self):
        self.stopping = True
        self.listener.close()


def status_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def measure(client, mode, limit):
    home = tempfile.mkdtemp(prefix="kevra-hostile-")
    for sub in (".local/share", ".config", ".cache", "runtime"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    backend = Backend(mode)
    env = {key: value for key, value in os.environ.items()
           if key.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    env.update(HOME=home, XDG_DATA_HOME=f"{home}/.local/share", XDG_CONFIG_HOME=f"{home}/.config",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_RUNTIME_DIR=f"{home}/runtime",
               QT_QPA_PLATFORM="offscreen",
               # The feature-flag service is asked through a closed local port: no network.
               https_proxy="http://127.0.0.1:9", HTTPS_PROXY="http://127.0.0.1:9",
               # The backend answers as the proxy of every plain-http request, on a free
               # port, whatever local port the client's built-in base URL names.
               http_proxy=f"http://127.0.0.1:{backend.port}", HTTP_PROXY=f"http://127.0.0.1:{backend.port}",
               PATH=f"{root}/tools/demo:{env.get('PATH', '')}")
    backend.start()
    started = time.monotonic()
    process = subprocess.Popen([client], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               errors="replace")
    failure = {}

    def read_output():
        for line in process.stdout:
            if "Failed to authenticate" in line and "at" not in failure:
                failure["at"] = time.monotonic()
                failure["line"] = line.strip()

    reader = threading.Thread(target=read_output, daemon=True)
    reader.start()
    idle_kb = None
    try:
        while time.monotonic() - started < limit and process.poll() is None:
            if "at" in failure:
                time.sleep(0.5)  # let the error state settle before the last sample
                break
            if mode == "silent" and backend.request_at and time.monotonic() - backend.request_at > 10:
                idle_kb = status_kb(process.pid, "VmHWM")
                break
            time.sleep(0.05)
        peak_kb = idle_kb if idle_kb is not None else status_kb(process.pid, "VmHWM")
    finally:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        backend.stop()
        shutil.rmtree(home, ignore_errors=True)
    until_failure = None
    if "at" in failure and backend.request_at:
        until_failure = failure["at"] - backend.request_at
    return {"mode": mode, "peak_kb": peak_kb, "until_failure": until_failure, "sent": backend.sent,
            "closed": backend.closed_by_client_at is not None, "line": failure.get("line", "")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--client", required=True)
    parser.add_argument("--limit", type=float, default=150, help="seconds per mode at most")
    parser.add_argument("modes", nargs="*", default=["silent", "flood", "drip"])
    arguments = parser.parse_args()
    results = [measure(arguments.client, mode, arguments.limit) for mode in arguments.modes]
    print(f"{'mode':8} {'VmHWM (MiB)':>12} {'until failure (s)':>18} {'bytes sent':>12} {'client closed':>14}")
    for result in results:
        peak = f"{result['peak_kb'] / 1024:.1f}" if result["peak_kb"] else "-"
        until = f"{result['until_failure']:.2f}" if result["until_failure"] is not None else "-"
        print(f"{result['mode']:8} {peak:>12} {until:>18} {result['sent']:>12} {str(result['closed']):>14}")
    for result in results:
        if result["line"]:
            print(f"{result['mode']}: {result['line'][:300]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
