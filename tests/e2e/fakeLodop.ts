// A stand-in for the local print service on 127.0.0.1:8000: it serves a script that defines the
// service object, and records the calls the page makes on it (sent back once PRINT is called).
// Each mode is one way the real service can behave, or fail to.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http'

export type LodopMode = 'ok' | 'getCLodop' | 'probe' | 'empty' | 'throws' | 'hang'

export interface Recorded {
  calls: unknown[][]
  probes?: Record<string, string>
}

export interface FakeLodop {
  requests: { url: string; host: string }[]
  records: Recorded[]
  stop(): Promise<void>
}

// The service object; its calls are kept in order and posted back whole when PRINT is called.
const SERVICE = `
  const calls = []
  const record = (name) => (...args) => { calls.push([name, ...args]); return true }
  const lodop = {
    PRINT_INIT: record('PRINT_INIT'),
    SET_PRINT_PAGESIZE: record('SET_PRINT_PAGESIZE'),
    ADD_PRINT_HTM: record('ADD_PRINT_HTM'),
    PRINT: (...args) => {
      calls.push(['PRINT', ...args])
      // A probing script's attempt on the bridge settles first, so its outcome is sent too.
      Promise.resolve(window.__bridgeCall).then(() => fetch('http://localhost:8000/record', {
        method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' },
        body: JSON.stringify({ calls, probes: window.__probes }),
      }))
      return true
    },
  }
`

// Everything outside code in the frame might try on the page that embeds it, and its binding.
const PROBE = `
  const probes = {}
  const attempt = (name, fn) => {
    try { probes[name] = 'reached: ' + String(fn()) } catch (e) { probes[name] = 'blocked: ' + e.name }
  }
  attempt('own binding', () => { if (window.tallybarn === undefined) throw { name: 'undefined' }; return typeof window.tallybarn })
  attempt('parent binding', () => typeof window.parent.tallybarn.App.ListUsers)
  attempt('top document', () => window.top.document.title)
  attempt('opener', () => { if (!window.opener) throw { name: 'none' }; return 'opener' })
  attempt('storage', () => window.localStorage.length)
  attempt('cookies', () => document.cookie)
  window.__probes = probes
  const page = new URL(document.referrer || 'http://127.0.0.1/')
  window.__bridgeCall = fetch(page.origin + '/call/ListUsers', { method: 'POST', body: '[""]' })
    .then((r) => r.text()).then((t) => 'reached: ' + t, (e) => 'blocked: ' + e.name)
    .then((result) => { probes['harness call'] = result })
`

function script(mode: LodopMode): string {
  switch (mode) {
    case 'ok':
      return `(() => { ${SERVICE}; window.CLODOP = lodop })()`
    case 'getCLodop':
      return `(() => { ${SERVICE}; window.getCLodop = () => lodop })()`
    case 'probe':
      return `(() => { ${PROBE}; ${SERVICE}; window.CLODOP = lodop })()`
    case 'throws':
      return `(() => { ${SERVICE}; lodop.ADD_PRINT_HTM = () => { throw new Error('打印机脱机') }; window.CLODOP = lodop })()`
    default:
      return '/* a service that defines nothing */'
  }
}

export async function startFakeLodop(mode: LodopMode): Promise<FakeLodop> {
  const requests: FakeLodop['requests'] = []
  const records: Recorded[] = []
  const server = createServer((req: IncomingMessage, res: ServerResponse) => {
    requests.push({ url: req.url ?? '', host: req.headers.host ?? '' })
    if (req.method === 'POST' && req.url === '/record') {
      // Whole bytes first: a character split between two chunks must not be decoded in halves.
      const chunks: Buffer[] = []
      req.on('data', (c: Buffer) => chunks.push(c))
      req.on('end', () => {
        records.push(JSON.parse(Buffer.concat(chunks).toString('utf8')))
        res.writeHead(204, { 'Access-Control-Allow-Origin': '*' }).end()
      })
      return
    }
    if (req.url?.startsWith('/CLodopfuncs.js')) {
      if (mode === 'hang') return // never answered: only the page's own time limit ends the wait
      res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8' }).end(script(mode))
      return
    }
    res.writeHead(404).end()
  })
  await new Promise<void>((ok, fail) => {
    server.once('error', fail)
    server.listen(8000, '127.0.0.1', () => ok())
  })
  return {
    requests,
    records,
    async stop() {
      server.closeAllConnections()
      await new Promise((ok) => server.close(ok))
    },
  }
}
