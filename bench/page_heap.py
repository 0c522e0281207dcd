#!/usr/bin/env python3
"""What the page keeps: JavaScript heap snapshots of the real window after each step of the two
tours, through WebKit's remote inspector.

The test build tallybarn-inspect (WebKit's developer extras on; never installed) runs under a
private Xvfb with WEBKIT_INSPECTOR_HTTP_SERVER, and this script speaks the inspector protocol to
its page over a WebSocket: the tours are driven by scripts in the page, and after each step a
full collection and a heap snapshot (the protocol's Heap domain) are taken. For each snapshot it
prints the biggest retainers by constructor (the size each keeps alive, from the snapshot's
dominator tree), the biggest single objects with their retaining path from the roots, what grew
since the first snapshot, the DOM nodes in the document and the wrapped ones out of it (detached,
with the path that keeps them), and what the page's code costs (bytecode cells in the heap, the
JIT's executable memory), beside the web process's and the program's USS.

The tours: the menu tour (every screen of the side menu, twice), then the list work (each list
screen three times, seven keyword searches on the goods screen, the sale dialog's goods picker
opened three times with searches typed), then a quiet screen.

Usage: page_heap.py BUILD_DIR [small | large] [--top N]
"""
import base64
import collections
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_bench as wb  # noqa: E402

MENU = ["库存查询", "商品档案", "采购入库", "销售出库", "退货单据", "库存盘点", "经营报表", "供应商管理",
        "客户管理", "账号管理", "操作日志", "系统设置", "关于"]
SEARCHES = 7
PICKER_ROUNDS = 3
QUIET = "关于"
# Steps of a retaining path shown (its first two and its last ones).
HOPS = int(os.environ.get("PAGE_HEAP_HOPS", "8"))


class WebSocket:
    """The client side of RFC 6455, as much as the inspector needs: text frames, masked out."""

    def __init__(self, host, port, path):
        self.sock = socket.create_connection((host, port), timeout=600)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        buf = b""
        while b"\r\n\r\n" not in buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise wb.Failure("the inspector closed the WebSocket handshake")
            buf += chunk
        head, self.buf = buf.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise wb.Failure(f"the inspector refused the WebSocket: {head[:200]!r}")

    def send(self, text):
        data, mask = text.encode(), os.urandom(4)
        n = len(data)
        if n < 126:
            head = struct.pack(">BB", 0x81, 0x80 | n)
        elif n < 65536:
            head = struct.pack(">BBH", 0x81, 0x80 | 126, n)
        else:
            head = struct.pack(">BBQ", 0x81, 0x80 | 127, n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(head + mask + masked)

    def _read(self, n):
        chunks, have = [self.buf], len(self.buf)
        while have < n:
            chunk = self.sock.recv(max(1 << 20, n - have))
            if not chunk:
                raise wb.Failure("the inspector closed the WebSocket")
            chunks.append(chunk)
            have += len(chunk)
        data = b"".join(chunks)
        self.buf = data[n:]
        return data[:n]

    def recv(self):
        parts = []
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            if b1 & 0x80:
                self._read(4)
            parts.append(self._read(n))
            if b0 & 0x80:
                return b"".join(parts).decode()

    def close(self):
        self.sock.close()


class Inspector:
    """The page's target behind the inspector's HTTP server: commands go wrapped in the Target
    domain, answers come back the same way."""

    def __init__(self, port):
        deadline = time.monotonic() + 120
        while True:
            try:
                html = urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10).read().decode()
                paths = re.findall(r"/socket/\d+/\d+/WebPage", html)
                if paths:
                    break
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise wb.Failure("the remote inspector shows no page")
            time.sleep(0.3)
        self.ws = WebSocket("127.0.0.1", port, paths[0])
        self.target = None
        while self.target is None:
            m = json.loads(self.ws.recv())
            if m.get("method") == "Target.targetCreated":
                self.target = m["params"]["targetInfo"]["targetId"]
        self.seq = 0

    def call(self, method, **params):
        self.seq += 1
        inner = json.dumps({"id": self.seq, "method": method, "params": params})
        self.ws.send(json.dumps({"id": self.seq, "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": self.target, "message": inner}}))
        while True:
            m = json.loads(self.ws.recv())
            if m.get("method") != "Target.dispatchMessageFromTarget":
                continue
            answer = json.loads(m["params"]["message"])
            if answer.get("id") == self.seq:
                if "error" in answer:
                    raise wb.Failure(f"{method}: {answer['error'].get('message')}")
                return answer["result"]

    def call_many(self, calls):
        """Commands sent all at once, answers gathered after: a round trip through the window
        costs tens of milliseconds, a thousand of them one after the other minutes. Answers a
        result per command, None for one that failed."""
        ids = {}
        for method, params in calls:
            self.seq += 1
            ids[self.seq] = len(ids)
            inner = json.dumps({"id": self.seq, "method": method, "params": params})
            self.ws.send(json.dumps({"id": self.seq, "method": "Target.sendMessageToTarget",
                                     "params": {"targetId": self.target, "message": inner}}))
        results = [None] * len(ids)
        left = len(ids)
        while left:
            m = json.loads(self.ws.recv())
            if m.get("method") != "Target.dispatchMessageFromTarget":
                continue
            answer = json.loads(m["params"]["message"])
            if answer.get("id") in ids:
                results[ids[answer["id"]]] = answer.get("result")
                left -= 1
        return results

    def value(self, expression):
        """The value of an expression in the page; a promise is waited for."""
        r = self.call("Runtime.evaluate", expression=f"Promise.resolve({expression})", objectGroup="look")
        if r.get("wasThrown"):
            raise wb.Failure(f"page script threw: {r['result'].get('description')}")
        r = self.call("Runtime.awaitPromise", promiseObjectId=r["result"]["objectId"], returnByValue=True)
        if r.get("wasThrown"):
            raise wb.Failure(f"page promise rejected: {r['result'].get('description')}")
        return r["result"].get("value")

    def script(self, source, *args):
        """One of the window benchmark's scripts (arguments, the last one its callback)."""
        wrapped = ("new Promise((done) => { (function () {" + source + "\n}).apply(null, " +
                   json.dumps(list(args)) + ".concat([done])); })")
        return wb.ok(self.value(wrapped), source.strip().splitlines()[-1][:60])

    def snapshot(self):
        self.call("Heap.gc")
        return json.loads(self.call("Heap.snapshot")["snapshotData"])

    def close(self):
        self.ws.close()


# --- the tours, as page scripts -------------------------------------------------------------

LOGIN = wb.FRAMES + """
const [user, password] = arguments;
const set = (sel, v) => {
  const input = document.querySelector(sel);
  input.value = v;
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const start = performance.now();
const wait = () => {
  if (!document.querySelector('%s')) {
    if (performance.now() - start > 60000) return done({ err: 'no login screen' });
    return setTimeout(wait, 100);
  }
  set('%s', user);
  set('%s', password);
  setTimeout(() => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '登 录');
    const t0 = performance.now();
    button.click();
    untilPainted(t0, listShown('库存查询', null), 'inventory after login');
  }, 50);
};
wait();
""" % (wb.LOGIN_USER, wb.LOGIN_USER, wb.LOGIN_PASSWORD)

# A screen by its menu entry, up when its heading shows (for screens without a list).
OPEN_SCREEN = wb.FRAMES + """
const [title] = arguments;
const item = [...document.querySelectorAll('.menu-item')].find((a) => a.textContent.trim() === title);
const t0 = performance.now();
item.click();
untilPainted(t0, () => {
  const head = document.querySelector('.pagehead');
  return head && head.textContent.trim().startsWith(title) ? 1 : 0;
}, title);
"""

CLOSE_DIALOG = """
const done = arguments[arguments.length - 1];
const button = [...document.querySelectorAll('.el-dialog button')].find(
  (b) => b.textContent.trim() === '取消' && b.offsetParent);
if (button) button.click();
setTimeout(() => done({ ok: 1 }), 600);
"""

CLICK_TITLE = """
const done = arguments[arguments.length - 1];
document.querySelector('.el-dialog__title').click();
setTimeout(() => done({ ok: 1 }), 300);
"""


def login(page):
    # The page may still be loading, or load once more, when the inspector first reaches it:
    # the login waits for a document that has settled on the login screen.
    deadline = time.monotonic() + 60
    while True:
        try:
            if page.value(f"document.readyState === 'complete' && !!document.querySelector('{wb.LOGIN_USER}')"):
                break
        except wb.Failure:
            pass
        if time.monotonic() > deadline:
            raise wb.Failure("no login screen")
        time.sleep(0.3)
    time.sleep(0.5)
    page.script(LOGIN, "admin", wb.PASSWORD)


def menu_tour(page):
    for _ in range(2):
        for title in MENU:
            page.script(OPEN_SCREEN, title)
            time.sleep(0.3)


def list_screens(page):
    for _ in range(3):
        for title in wb.LIST_SCREENS:
            page.script(wb.TIME_MENU, title)


def keyword_searches(page, goods, matching):
    page.script(wb.TIME_MENU, "商品档案")
    for _ in range(SEARCHES):
        page.script(wb.TIME_SEARCH, wb.KEYWORD, f"共 {matching} 条")
        page.script(wb.TIME_SEARCH, "", f"共 {goods} 条")


def goods_picker(page):
    fragments = [f for kind in wb.PICKER_FRAGMENTS.values() for f in kind]
    page.script(wb.TIME_MENU, "销售出库")
    for i in range(PICKER_ROUNDS):
        page.script(wb.TIME_DIALOG, "+ 新增出库单")
        time.sleep(0.5)
        for fragment in fragments[i::PICKER_ROUNDS]:
            page.script(wb.TIME_PICKER, fragment)
            page.script(CLICK_TITLE)
        page.script(CLOSE_DIALOG)


def keyword_matches(db):
    """The goods the keyword finds, as the screen's total shows them."""
    conn = wb.sqlite3.connect(db)
    try:
        return conn.execute(f"SELECT COUNT(*) {wb.GOODS_FROM}{wb.KEYWORD_WHERE}").fetchone()[0]
    finally:
        conn.close()


def list_work(page, goods, matching):
    list_screens(page)
    keyword_searches(page, goods, matching)
    goods_picker(page)


# --- the snapshot, read -----------------------------------------------------------------------

# The page's code as the heap holds it: each function's bytecode and what links it.
CODE_CELLS = ("UnlinkedFunctionExecutable", "FunctionExecutable", "UnlinkedFunctionCodeBlock",
              "FunctionCodeBlock", "CodeBlock", "UnlinkedModuleProgramCodeBlock", "ModuleProgramExecutable",
              "UnlinkedProgramCodeBlock", "ProgramExecutable", "FunctionRareData", "UnlinkedEvalCodeBlock")
NODE_CLASS = re.compile(r"^(HTML\w*Element|SVG\w*Element|Element|Text|Comment|DocumentFragment|CharacterData)$")


class Heap:
    """One snapshot as arrays, with its dominator tree and each object's retained size."""

    def __init__(self, data):
        nodes, edges = data["nodes"], data["edges"]
        self.classes = data["nodeClassNames"]
        self.edge_types = data["edgeTypes"]
        self.edge_names = data["edgeNames"]
        self.ids = nodes[0::4]
        self.size = nodes[1::4]
        self.cls = nodes[2::4]
        n = len(self.ids)
        index = {node_id: i for i, node_id in enumerate(self.ids)}
        src = [index[e] for e in edges[0::4]]
        dst = [index.get(e, -1) for e in edges[1::4]]
        kind, extra = edges[2::4], edges[3::4]
        # Out-edges in one flat array per node (compressed rows).
        count = [0] * (n + 1)
        for s in src:
            count[s + 1] += 1
        for i in range(n):
            count[i + 1] += count[i]
        self.first = count
        self.out = [0] * len(src)
        self.out_edge = [0] * len(src)
        fill = count[:-1]
        for e, (s, d) in enumerate(zip(src, dst)):
            self.out[fill[s]] = d
            self.out_edge[fill[s]] = e
            fill[s] += 1
        self.kind, self.extra = kind, extra
        self.root = index.get(0, 0)
        self._dominators()

    def class_name(self, i):
        return self.classes[self.cls[i]]

    def edge_label(self, e):
        kind = self.edge_types[self.kind[e]]
        if kind in ("Property", "Variable"):
            return self.edge_names[self.extra[e]]
        if kind == "Index":
            return f"[{self.extra[e]}]"
        return "(internal)"

    def _dominators(self):
        """Cooper, Harvey and Kennedy's iteration over the reverse postorder of a depth-first walk
        from the root; the first walk's parents also give each object one shortest-ish path."""
        n, first, out = len(self.ids), self.first, self.out
        order = [-1] * n  # postorder number
        post = []
        seen = bytearray(n)
        stack = [(self.root, first[self.root])]
        seen[self.root] = 1
        while stack:
            node, at = stack[-1]
            if at < first[node + 1]:
                stack[-1] = (node, at + 1)
                d = out[at]
                if d >= 0 and not seen[d]:
                    seen[d] = 1
                    stack.append((d, first[d]))
            else:
                stack.pop()
                order[node] = len(post)
                post.append(node)
        preds = [[] for _ in range(n)]
        for s in post:
            for at in range(first[s], first[s + 1]):
                d = out[at]
                if d >= 0:
                    preds[d].append(s)
        idom = [-1] * n
        idom[self.root] = self.root
        rpo = post[::-1]
        changed = True
        while changed:
            changed = False
            for b in rpo[1:]:
                new = -1
                for p in preds[b]:
                    if idom[p] < 0:
                        continue
                    if new < 0:
                        new = p
                        continue
                    a, c = p, new
                    while a != c:
                        while order[a] < order[c]:
                            a = idom[a]
                        while order[c] < order[a]:
                            c = idom[c]
                    new = a
                if new >= 0 and idom[b] != new:
                    idom[b] = new
                    changed = True
        self.idom = idom
        retained = list(self.size)
        for node in post:  # children before their dominator
            if node != self.root and idom[node] >= 0:
                retained[idom[node]] += retained[node]
        self.retained = retained
        self.reachable = post
        # A breadth-first walk for the retaining path shown: the fewest steps from the root.
        parent = [-1] * n
        parent_edge = [-1] * n
        parent[self.root] = self.root
        queue = collections.deque([self.root])
        while queue:
            s = queue.popleft()
            for at in range(first[s], first[s + 1]):
                d = out[at]
                if d >= 0 and parent[d] < 0:
                    parent[d] = s
                    parent_edge[d] = self.out_edge[at]
                    queue.append(d)
        self.parent, self.parent_edge = parent, parent_edge

    def path(self, i, hops=7):
        steps = []
        while i != self.root and self.parent[i] >= 0 and len(steps) < 40:
            steps.append(f"{self.class_name(self.parent[i])}.{self.edge_label(self.parent_edge[i])}")
            i = self.parent[i]
        steps.reverse()
        if len(steps) > hops:
            steps = steps[:2] + ["…"] + steps[-(hops - 2):]
        return " → ".join(steps) or "(root)"

    def by_class(self):
        """Per constructor: count, own bytes, and the bytes its outermost instances keep alive
        (an instance held by another of its kind is counted in that one)."""
        n = len(self.ids)
        children = [[] for _ in range(n)]
        for node in self.reachable:
            if node != self.root:
                children[self.idom[node]].append(node)
        stats = collections.defaultdict(lambda: [0, 0, 0])
        on_path = collections.Counter()
        stack = [(self.root, False)]
        while stack:
            node, leaving = stack.pop()
            c = self.cls[node]
            if leaving:
                on_path[c] -= 1
                continue
            s = stats[c]
            s[0] += 1
            s[1] += self.size[node]
            if not on_path[c]:
                s[2] += self.retained[node]
            on_path[c] += 1
            stack.append((node, True))
            stack.extend((ch, False) for ch in children[node])
        return {self.classes[c]: v for c, v in stats.items()}

    def biggest(self, top):
        """The objects that keep the most alive, leaving out the global object's own share and
        any object whose keeper is already listed."""
        total = self.retained[self.root]
        picked, listed = [], set()
        for i in sorted(self.reachable, key=lambda x: -self.retained[x]):
            if i == self.root or self.retained[i] > total * 0.4 or self.class_name(i) in ("Window", "<root>"):
                continue
            keeper, nested = self.idom[i], False
            while keeper >= 0 and keeper != self.root:
                if keeper in listed:
                    nested = True
                    break
                keeper = self.idom[keeper]
            if nested:
                continue
            listed.add(i)
            picked.append(i)
            if len(picked) == top:
                break
        return picked


def mib(b):
    return f"{b / 2**20:.1f} MiB"


def kib(b):
    return f"{b / 2**10:.0f} KiB"


uss = wb.uss


def jit_memory(pid):
    """The JIT's code: the private bytes of the anonymous executable mappings."""
    total, executable = 0, False
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+$", head[0]):
                executable = "x" in head[1] and len(head) < 6
            elif executable and head[0] in ("Private_Clean:", "Private_Dirty:"):
                total += int(head[1]) * 1024
    return total


def uss_by_mapping(pid, top=8):
    """The web process's USS by what it maps: each file by its name, anonymous memory by kind
    (the JIT's executable pages, the rest). Answers [(MiB, name)], biggest first."""
    sums = collections.Counter()
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+$", head[0]):
                path = " ".join(head[5:])
                if not path:
                    name = "[anonymous, executable: JIT]" if "x" in head[1] else "[anonymous]"
                else:
                    name = path if path.startswith("[") else os.path.basename(path.split(" (deleted)")[0])
            elif head[0] in ("Private_Clean:", "Private_Dirty:"):
                sums[name] += int(head[1]) / 1024
    return [(v, k) for k, v in sums.most_common(top)]


# Every node of the document (with text and comments), and the wrapped nodes out of it.
DOCUMENT_NODES = """(() => {
  const w = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
  let n = 0, elements = 0;
  while (w.nextNode()) { n++; if (w.currentNode.nodeType === 1) elements++; }
  return { nodes: n, elements };
})()"""


def detached_nodes(page, heap, limit=4000):
    """The DOM wrappers in the heap whose node is not in the document, asked of each one in
    the page; answers (count asked, detached indices)."""
    wrapped = [i for i in heap.reachable if NODE_CLASS.match(heap.class_name(i))]
    asked = wrapped[:limit]
    objects = page.call_many([("Heap.getRemoteObject", {"heapObjectId": heap.ids[i], "objectGroup": "look"})
                              for i in asked])
    # One call over all of them: the first is `this`, the rest its arguments (a node collected
    # since the snapshot has no object and is left out).
    alive = [(i, o["result"]["objectId"]) for i, o in zip(asked, objects) if o and "result" in o]
    detached = []
    for at in range(0, len(alive), 500):
        part = alive[at:at + 500]
        r = page.call("Runtime.callFunctionOn", objectId=part[0][1], returnByValue=True,
                      functionDeclaration="function (...rest) { return [this, ...rest].map((n) => n.isConnected); }",
                      arguments=[{"objectId": oid} for _, oid in part[1:]])
        detached += [i for (i, _), connected in zip(part, r["result"].get("value") or []) if connected is False]
    page.call("Runtime.releaseObjectGroup", objectGroup="look")
    return len(wrapped), detached


def look(page, step, pids, baseline, top, lines, quiet=False):
    """One snapshot after `step`: prints its lines, answers its per-constructor table."""
    web, program = pids()
    before = uss(web)
    t0 = time.monotonic()
    data = page.snapshot()
    t1 = time.monotonic()
    heap = Heap(data)
    classes = heap.by_class()
    t2 = time.monotonic()
    doc = page.value(DOCUMENT_NODES)
    wrapped, detached = detached_nodes(page, heap)
    code = sum(classes.get(c, [0, 0])[1] for c in CODE_CELLS)
    out = [f"\n## after {step}",
           f"heap {mib(heap.retained[heap.root])} in {len(heap.reachable)} objects; "
           f"document {doc['nodes']} nodes ({doc['elements']} elements); DOM wrappers {wrapped}, "
           f"{len(detached)} of them detached; bytecode cells {mib(code)}; JIT code {mib(jit_memory(web))}; "
           f"USS web {before:.0f} MiB before the snapshot's collection, {uss(web):.0f} after, program {uss(program):.0f} MiB (read in {time.monotonic() - t0:.0f} s)",
           "web process USS by mapping (MiB): " + "; ".join(f"{name} {v:.1f}" for v, name in uss_by_mapping(web)),
           "by constructor (count, own, kept alive by the outermost):"]
    ranked = sorted(classes.items(), key=lambda kv: -kv[1][2])
    ranked = [kv for kv in ranked if kv[0] not in ("<root>", "Window")][:top]
    for name, (count, own, kept) in ranked:
        out.append(f"  {name:<34} {count:>7}  {kib(own):>9}  {kib(kept):>9}")
    out.append("biggest retainers, by retaining path:")
    for i in heap.biggest(top):
        out.append(f"  {kib(heap.retained[i]):>9} {heap.class_name(i)}: {heap.path(i, hops=HOPS)}")
    if detached:
        paths = collections.Counter()
        for i in detached:
            # The outermost detached node is the tree's top: its path is what holds the tree.
            top_node = i
            while heap.parent[top_node] >= 0 and heap.parent[top_node] in set(detached):
                top_node = heap.parent[top_node]
            paths[heap.path(top_node, hops=HOPS)] += 1
        out.append("detached nodes by what holds them:")
        for p, count in paths.most_common(top):
            out.append(f"  {count:>5}  {p}")
    if baseline:
        grew = []
        for name, (count, own, _) in classes.items():
            was = baseline.get(name, [0, 0, 0])
            if own - was[1] > 0:
                grew.append((own - was[1], count - was[0], name))
        grew.sort(reverse=True)
        out.append("grown since the first snapshot (own bytes, count):")
        for d_own, d_count, name in grew[:top]:
            out.append(f"  {name:<34} {'+' + kib(d_own):>10}  {d_count:+d}")
    if not quiet:
        print("\n".join(out), flush=True)
    lines[step] = out
    return classes


class InspectableWindow:
    """tallybarn-inspect on a private display, its inspector on a free port."""

    def __init__(self, build, storage):
        self.xvfb, display = wb.start_xvfb()
        self.port = wb.free_port()
        env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1", GTK_A11Y="none",
                   XDG_CONFIG_HOME=storage, WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{self.port}")
        self.proc = subprocess.Popen([os.path.join(build, "desktop-tests", "tallybarn-inspect")], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.page = Inspector(self.port)

    def pids(self):
        web = [p for p in wb.descendants(self.proc.pid) if wb.comm(p).startswith("WebKitWebProc")]
        if not web:
            raise wb.Failure("no web process")
        return web[0], self.proc.pid

    def close(self):
        self.page.close()
        self.proc.kill()
        self.proc.wait()
        self.xvfb.kill()
        self.xvfb.wait()


def run(build, storage, db, goods, top=12, quiet=False):
    """Both tours with a look after each step; answers the looks' lines by step."""
    w = InspectableWindow(build, storage)
    lines = {}
    try:
        page = w.page
        page.call("Heap.enable")
        login(page)
        time.sleep(1)
        base = look(page, "login", w.pids, None, top, lines, quiet)
        menu_tour(page)
        look(page, "the menu tour (every screen twice)", w.pids, base, top, lines, quiet)
        list_screens(page)
        look(page, "the list screens three times", w.pids, base, top, lines, quiet)
        keyword_searches(page, goods, keyword_matches(db))
        look(page, f"{SEARCHES} keyword searches", w.pids, base, top, lines, quiet)
        goods_picker(page)
        look(page, f"the goods picker, {PICKER_ROUNDS} dialogs", w.pids, base, top, lines, quiet)
        page.script(OPEN_SCREEN, QUIET)
        time.sleep(1)
        look(page, f"leaving for {QUIET}", w.pids, base, top, lines, quiet)
        return lines
    finally:
        w.close()


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    build = os.path.abspath(args[0])
    size = args[1] if len(args) > 1 and args[1] in wb.SIZES else "small"
    top = int(args[args.index("--top") + 1]) if "--top" in args else 12
    work = tempfile.mkdtemp(prefix="tallybarn-page-heap-")
    try:
        storage = os.path.join(work, size)
        db = wb.prepare(build, storage, size)
        run(build, storage, db, wb.SIZES[size]["goods"], top)
    except wb.Failure as e:
        print(f"page heap: FAILED: {e}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
