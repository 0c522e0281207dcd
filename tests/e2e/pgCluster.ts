// A private PostgreSQL cluster for the server-edition tests: initdb in a temporary folder,
// a free port on 127.0.0.1 and a private socket folder, fsync off; as the postgres user when
// the tests run as root (PostgreSQL refuses root). stop() removes all of it. No test touches a
// server it did not start.
import { execFileSync } from 'node:child_process'
import { chmodSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

export interface PgCluster {
  port: number
  // The superuser's name and password (password authentication over TCP).
  user: string
  password: string
  // Runs SQL through psql on the private socket; answers psql's unaligned output.
  psql(sql: string, database?: string): string
  createDatabase(name: string): void
  stop(): void
}

function binDir(): string {
  const root = '/usr/lib/postgresql'
  const versions = readdirSync(root)
    .filter((v) => /^\d+$/.test(v))
    .sort((a, b) => Number(b) - Number(a))
  if (!versions.length) throw new Error('PostgreSQL is not installed (scripts/setup installs it)')
  return join(root, versions[0], 'bin')
}

function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const srv = createServer()
    srv.once('error', fail)
    srv.listen(0, '127.0.0.1', () => {
      const port = (srv.address() as { port: number }).port
      srv.close(() => ok(port))
    })
  })
}

export async function startCluster(): Promise<PgCluster> {
  const bin = binDir()
  const asRoot = process.getuid?.() === 0
  const dir = mkdtempSync(join(tmpdir(), 'tallybarn-pg-'))
  const data = join(dir, 'data')
  const sock = join(dir, 'sock')
  const user = 'tbtest'
  const password = 'pw-' + Math.random().toString(36).slice(2)
  const run = (cmd: string, args: string[], input?: string) => {
    const [file, argv] = asRoot ? ['runuser', ['-u', 'postgres', '--', join(bin, cmd), ...args]] : [join(bin, cmd), args]
    return execFileSync(file, argv, { input, encoding: 'utf8', stdio: ['pipe', 'pipe', 'pipe'] })
  }
  // The postgres user must reach the folder; nobody else needs to.
  execFileSync('mkdir', ['-p', sock])
  writeFileSync(join(dir, 'pw'), password + '\n')
  if (asRoot) execFileSync('chown', ['-R', 'postgres:postgres', dir])
  chmodSync(dir, 0o700)
  let started = false
  const cleanUp = () => {
    if (started) {
      try {
        run('pg_ctl', ['stop', '-D', data, '-m', 'immediate', '-w'])
      } catch {
        // Already down: nothing to stop.
      }
      started = false
    }
    rmSync(dir, { recursive: true, force: true })
  }
  process.once('exit', cleanUp)
  try {
    run('initdb', ['-D', data, '-U', user, '--pwfile', join(dir, 'pw'), '--auth-local=trust', '--auth-host=scram-sha-256', '-E', 'UTF8', '--locale=C.UTF-8'])
    const port = await freePort()
    const opts = `-p ${port} -k ${sock} -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off`
    run('pg_ctl', ['start', '-D', data, '-w', '-l', join(dir, 'log'), '-o', opts])
    started = true
    const psql = (sql: string, database = 'postgres') =>
      run('psql', ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-h', sock, '-p', String(port), '-U', user, '-d', database, '-c', sql]).trim()
    return {
      port,
      user,
      password,
      psql,
      createDatabase(name) {
        psql(`CREATE DATABASE "${name}"`)
      },
      stop() {
        process.off('exit', cleanUp)
        cleanUp()
      },
    }
  } catch (err) {
    process.off('exit', cleanUp)
    cleanUp()
    throw err
  }
}
