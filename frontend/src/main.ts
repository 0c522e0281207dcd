import { createApp } from 'vue'
import { provideGlobalConfig } from 'element-plus'
import zhCn from 'element-plus/es/locale/lang/zh-cn'
import './styles/element'
import './styles/theme.css'
import App from './App.vue'
import { router } from './router'

const app = createApp(App)
provideGlobalConfig({ locale: zhCn }, app, true)
app.use(router)
app.mount('#app')
