# A stub of the machine-translation service for the tests: HTTPS on
# 127.0.0.1 (a free port, printed on the first line once it listens), each
# request's line, whether it carried the key, and its body appended to the
# request log (never the key itself).
#
# python3 mt_stub.py CERT KEY LOG KEYFILE
#
# The first path segment of a translate request chooses the answer: echo
# (the text back), reverse (numeric references decoded, the letters of
# every word outside tags reversed), error (the service's error object with
# status 401), redirect (302 to echo, its body shaped like an answer), silent (answers after 10 s), huge (a
# 20 MB reply), literal (a translation holding the text "\u003c"). A GET
# lists five languages, one of them Klingon.
import http.server, json, re, socketserver, ssl, sys, threading, time
cert, key, log, keyfile = sys.argv[1:5]
secret = open(keyfile).read().strip()
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
lock = threading.Lock()
def unref(t):
    return re.sub(r'&#x([0-9a-fA-F]+);', lambda m: chr(int(m.group(1), 16)), t)
def word(w):
    return w.group(0) if w.group(0).startswith('&') else w.group(0)[::-1]
def turn(t):
    # Entity and character references stay as they are.
    return re.sub(r'>([^<]+)<', lambda m: '>' + re.sub(r'&[#\w]+;|[^\s&;]+', word, m.group(1)) + '<', t)
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def setup(self):
        self.request.do_handshake()
        super().setup()
    def record(self, body):
        ok = 'ok' if self.headers.get('Ocp-Apim-Subscription-Key') == secret else 'bad'
        with lock, open(log, 'a') as f:
            f.write('REQ %s %s\nKEY %s\nBODY %s\n' % (self.command, self.path, ok, body))
    def reply(self, code, data, extra=()):
        self.send_response(code)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        self.record('')
        langs = {'de': {'name': 'German', 'nativeName': 'Deutsch', 'dir': 'ltr'},
                 'tlh-Latn': {'name': 'Klingon (Latin)', 'nativeName': 'Klingon', 'dir': 'ltr'},
                 'ar': {'name': 'Arabic', 'nativeName': '\u0627\u0644\u0639\u0631\u0628\u064a\u0629', 'dir': 'rtl'},
                 'af': {'name': 'Afrikaans', 'nativeName': 'Afrikaans', 'dir': 'ltr'},
                 'zz': {'name': 'A name far longer than thirty bytes', 'nativeName': 'x', 'dir': 'ltr'}}
        self.reply(200, json.dumps({'translation': langs}).encode())
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length') or 0)).decode()
        self.record(body)
        mode = self.path.split('?')[0].split('/')[1]
        text = json.loads(body)[0]['Text']
        if mode == 'error':
            return self.reply(401, json.dumps({'error': {'code': 401000, 'message': 'Access denied: bad key'}}).encode())
        if mode == 'redirect':
            # The body looks like an answer: it must still not be taken for one.
            out = [{'translations': [{'text': 'redirected', 'to': 'de'}]}]
            return self.reply(302, json.dumps(out).encode(), [('Location', '/echo/translate?api-version=3.0&to=de')])
        if mode == 'silent':
            time.sleep(10)
        if mode == 'huge':
            self.send_response(200)
            self.send_header('Content-Length', str(20 * 1024 * 1024))
            self.end_headers()
            try:
                for i in range(320):
                    self.wfile.write(b' ' * 65536)
            except OSError:
                pass
            return
        if mode == 'reverse':
            text = turn(unref(text))
        if mode == 'literal':
            text = 'a \\u003c b'
        out = [{'detectedLanguage': {'language': 'en', 'score': 1.0},
                'translations': [{'text': text, 'to': 'de'}]}]
        self.reply(200, json.dumps(out).encode())
    def log_message(self, *args):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    def get_request(self):
        sock, addr = self.socket.accept()
        return ctx.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr
    def handle_error(self, request, address):
        pass
s = S(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
