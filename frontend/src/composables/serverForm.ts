// The shop-server form the set-up and settings screens share: its fields, the checks made
// before any call, the TLS choices, and the words for what a test connection found.
import { reactive, ref } from 'vue'
import { api } from '@/api'
import type { ServerCheck, ServerConfig, SslMode } from '@/api/types'
import { showError } from '@/utils/notify'
import { trimText } from '@/utils/text'
import { ElMessage } from 'element-plus'

export const SSL_MODES: { value: SslMode; label: string }[] = [
  { value: 'disable', label: '不加密（disable）' },
  { value: 'prefer', label: '服务器支持时加密（prefer）' },
  { value: 'require', label: '必须加密（require）' },
  { value: 'verify-ca', label: '加密并验证证书（verify-ca）' },
  { value: 'verify-full', label: '加密并验证证书与主机名（verify-full）' },
]

export interface ServerFormFields {
  host: string
  port: string
  database: string
  user: string
  password: string
  sslMode: SslMode
}

export function emptyServerForm(): ServerFormFields {
  return { host: '', port: '5432', database: 'tallybarn', user: 'tallybarn', password: '', sslMode: 'prefer' }
}

// The config to send, or the warning that stops the form before any call. The password is
// sent as typed: passwords are never trimmed.
export function readServerForm(f: ServerFormFields): ServerConfig | string {
  const host = trimText(f.host)
  const database = trimText(f.database)
  const user = trimText(f.user)
  if (!host) return '请输入服务器地址'
  const portText = trimText(f.port)
  const port = Number(portText)
  if (!/^\d+$/.test(portText) || port < 1 || port > 65535) return '端口应为 1 到 65535 之间的整数'
  if (!database) return '请输入数据库名'
  if (!user) return '请输入用户名'
  return { host, port, database, user, password: f.password, sslMode: f.sslMode }
}

export function serverCheckText(c: ServerCheck): string {
  const found = c.hasTallyBarn
    ? c.hasData
      ? '服务器上已有货栈宝数据'
      : '服务器上的货栈宝数据库是空的'
    : '服务器上是空数据库，连接时将新建货栈宝数据表'
  return `连接成功（PostgreSQL ${c.serverVersion}）：${found}`
}

// The form state with its busy flag and the 测试连接 step; `run` wraps the screen's own call.
export function useServerForm() {
  const form = reactive(emptyServerForm())
  const busy = ref<'' | 'test' | 'connect'>('')

  function config(): ServerConfig | null {
    const c = readServerForm(form)
    if (typeof c === 'string') {
      ElMessage.warning(c)
      return null
    }
    return c
  }

  async function test() {
    if (busy.value) return
    const c = config()
    if (!c) return
    busy.value = 'test'
    try {
      ElMessage.success(serverCheckText(await api.testServerConnection(c)))
    } catch (err) {
      showError(err)
    } finally {
      busy.value = ''
    }
  }

  return { form, busy, config, test }
}
