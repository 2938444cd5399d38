"""Only the app's own pages reach the host, and the page schemes keep to their scopes."""

import http.server
import json
import os
import struct
import threading
import urllib.parse
import zlib

from purrlo_desktop import DesktopTestCase, main, page_call, processes_in_session, wait_until


def tiny_png():
    """A 2x2 opaque PNG, built by hand so the test needs nothing beyond the standard library."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\x00" + b"\xff\x80\x00" * 2 for _ in range(2))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# Tries every way a page could reach the host. It is served to iframes and windows over http.
ATTACK_PAGE = """<!doctype html><meta charset="utf-8"><title>outside</title>
<script>
window.__PURRLO__ = { reply: () => { document.title = 'answered'; }, emit: () => {} };
const call = JSON.stringify({ id: 99, command: 'resize_pet_window', args: { width: 400, height: 400 } });
try { window.webkit.messageHandlers.purrlo.postMessage(call); } catch (e) {}
try { parent.document.dispatchEvent(new CustomEvent('purrlo:invoke', { detail: call })); } catch (e) {}
try { top.document.dispatchEvent(new CustomEvent('purrlo:invoke', { detail: call })); } catch (e) {}
document.dispatchEvent(new CustomEvent('purrlo:invoke', { detail: call }));
</script>"""


class RecordingServer:
    """A loopback web server that serves the attack page and remembers every path asked for."""

    def __init__(self):
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                body = ATTACK_PAGE.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def load_image(address):
    """A page script that answers whether an image at `address` loads."""
    return f"""
return await new Promise((resolve) => {{
  const image = new Image();
  image.onload = () => resolve('loaded');
  image.onerror = () => resolve('refused');
  image.src = {json.dumps(address)};
  setTimeout(() => resolve('timeout'), 5000);
}});
"""


def asset_address(path):
    return "asset://localhost/" + urllib.parse.quote(path, safe="")


class BridgeSecurityTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.server = RecordingServer()
        self.pet = self.start_pet()
        self.pet.wait_mapped()
        self.pet.wait_page()

    def tearDown(self):
        self.server.close()
        super().tearDown()

    def bridge_barrier(self):
        """A call of the app page's own, answered only after everything the page's web view
        posted before it has been handled."""
        answer = self.pet.console.eval(page_call("toolkit:window_outer_position", {}))
        self.assertTrue(answer["ok"], answer)

    def assert_pet_untouched(self):
        self.bridge_barrier()
        state = self.pet.console.window("main")
        # The page sizes its own window (a signed-out pet opens the login dialog); only the
        # attack asks for 400 x 400.
        self.assertNotEqual((state["width"], state["height"]), (400, 400))

    def test_page_scripts_cannot_reach_the_message_handler_directly(self):
        self.assertEqual(self.pet.console.eval(
            "return typeof window.webkit?.messageHandlers?.purrlo"), "undefined")

    def test_an_iframe_inside_the_app_page_cannot_invoke_a_command(self):
        frames = {
            "srcdoc": ATTACK_PAGE,
            "http": self.server.url("/frame.html"),
            "data": "data:text/html;base64," + __import__("base64").b64encode(
                ATTACK_PAGE.encode()).decode(),
        }
        script = """
for (const [kind, source] of Object.entries(FRAMES)) {
  const frame = document.createElement('iframe');
  if (kind === 'srcdoc') frame.srcdoc = source; else frame.src = source;
  document.body.appendChild(frame);
}
return document.querySelectorAll('iframe').length;
""".replace("FRAMES", json.dumps(frames))
        self.assertEqual(self.pet.console.eval(script), 3)
        self.assert_pet_untouched()
        self.assertEqual(self.server.requests, [])

    def test_navigating_the_app_window_to_an_http_page_is_refused(self):
        self.pet.console.eval(f"location.href = {json.dumps(self.server.url('/away.html'))}; "
                              "return true")
        self.assert_pet_untouched()
        self.assertEqual(self.server.requests, [])
        self.assertTrue(self.pet.console.eval("return location.href").startswith(
            "purrlo://localhost/"))

    def test_new_windows_are_refused(self):
        self.pet.console.eval(f"window.open({json.dumps(self.server.url('/popup.html'))}); "
                              "return true")
        self.bridge_barrier()
        self.assertEqual(self.server.requests, [])

    def test_a_window_with_outside_content_gets_no_bridge(self):
        self.pet.console.call("test:external_window", {
            "label": "outside", "address": self.server.url("/window.html")})
        wait_until(lambda: self.pet.console.eval(
            "return document.readyState === 'complete' && location.protocol === 'http:'",
            label="outside"), what="the outside page")
        self.assertEqual(self.server.requests, ["/window.html"])
        self.assertEqual(self.pet.console.eval(
            "return typeof window.webkit?.messageHandlers?.purrlo", label="outside"), "undefined")
        self.assert_pet_untouched()
        self.assertEqual(self.pet.console.eval("return document.title", label="outside"), "outside")
        # Nor can it read the app's files or local ones.
        png = os.path.join(self.pet.application_folder(self.pet.data_home), "pet-animations",
                           "frame.png")
        os.makedirs(os.path.dirname(png), exist_ok=True)
        with open(png, "wb") as out:
            out.write(tiny_png())
        self.assertEqual(self.pet.console.eval(load_image(asset_address(png)), label="outside"),
                         "refused")

    def test_app_pages_carry_the_security_policy_and_it_is_enforced(self):
        policy = self.pet.console.eval(
            "const r = await fetch('/index.html'); return r.headers.get('content-security-policy')")
        self.assertIsNotNone(policy)
        for directive in ("default-src 'self'", "script-src 'self'", "frame-src 'none'",
                          "object-src 'none'", "form-action 'none'", "worker-src 'none'",
                          "frame-ancestors 'none'"):
            self.assertIn(directive, policy)
        self.assertEqual(self.pet.console.eval(
            "const r = await fetch('/index.html'); return r.headers.get('x-frame-options')"),
            "DENY")
        worker = self.pet.console.eval("""
const source = URL.createObjectURL(new Blob(['postMessage(1)'], { type: 'text/javascript' }));
try {
  const worker = new Worker(source);
  return await new Promise((resolve) => {
    worker.onmessage = () => resolve('ran');
    worker.onerror = () => resolve('refused');
    // A worker that may run answers within milliseconds.
    setTimeout(() => resolve('refused'), 5000);
  });
} catch (e) {
  return 'refused';
}
""")
        self.assertEqual(worker, "refused")
        blocked = self.pet.console.eval("""
const script = document.createElement('script');
script.textContent = 'window.__inlineScriptRan = true';
document.head.appendChild(script);
await new Promise((resolve) => setTimeout(resolve, 200));
let evaluated = false;
try { evaluated = eval('true'); } catch (e) {}
return { inline: window.__inlineScriptRan === true, evaluated };
""")
        self.assertEqual(blocked, {"inline": False, "evaluated": False})

    def test_the_asset_scheme_serves_its_scope_and_refuses_everything_else(self):
        data = self.pet.application_folder(self.pet.data_home)
        store = os.path.join(data, "pet-animations")
        os.makedirs(os.path.join(store, "pack"), exist_ok=True)
        inside = os.path.join(store, "pack", "frame 1.png")
        outside = os.path.join(self.pet.home, "secret.png")
        link = os.path.join(store, "pack", "link.png")
        for path in (inside, outside):
            with open(path, "wb") as out:
                out.write(tiny_png())
        os.symlink(outside, link)
        inside_link = os.path.join(store, "pack", "inside-link.png")
        os.symlink(inside, inside_link)
        cases = {
            "inside the store": (asset_address(inside), "loaded"),
            "a dot-dot path out of the store": (
                asset_address(os.path.join(store, "pack", "..", "..", "..", "..", "..",
                                           os.path.relpath(outside, "/"))), "refused"),
            "a link out of the store": (asset_address(link), "refused"),
            "a link that stays inside the store": (asset_address(inside_link), "refused"),
            "an absolute path outside": (asset_address(outside), "refused"),
        }
        for name, (address, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(self.pet.console.eval(load_image(address)), expected)

    def test_a_call_the_host_cannot_read_is_answered_with_a_rejection(self):
        # A title cut in the middle of an emoji, as an older page would send it.
        answer = self.pet.console.eval("""
const bridge = window.__PURRLO__;
try {
  return await new Promise((resolve) => {
    // The page's own calls go on being answered meanwhile; only this one is caught here.
    const reply = (id, ok, value) =>
      id === 4242 ? resolve({ id, ok, value }) : bridge.reply(id, ok, value);
    window.__PURRLO__ = { ...bridge, reply };
    const detail = '{"id":4242,"command":"toolkit:window_set_title","args":{"title":"\\\\ud83d"}}';
    document.dispatchEvent(new CustomEvent('purrlo:invoke', { detail }));
    setTimeout(() => resolve('unanswered'), 10000);
  });
} finally {
  window.__PURRLO__ = bridge;
}
""")
        self.assertIsInstance(answer, dict, answer)
        self.assertEqual((answer["id"], answer["ok"]), (4242, False))
        self.assertIn("toolkit:window_set_title", answer["value"])

    def test_web_pages_run_in_the_sandbox(self):
        notes = [line for line in self.pet.log().splitlines() if "without a sandbox" in line]
        if notes:
            # A container that refuses bubblewrap's namespaces: the pet says so once and runs on.
            self.assertEqual(len(notes), 1, notes)
            self.skipTest(notes[0])
        own = os.readlink(f"/proc/{self.pet.process.pid}/ns/pid")
        web = [os.readlink(f"/proc/{pid}/ns/pid")
               for pid in processes_in_session(self.pet.process.pid, name="WebKitWebProces")]
        self.assertTrue(web, "no web process of the pet")
        for namespace in web:
            self.assertNotEqual(namespace, own)


if __name__ == "__main__":
    main()
