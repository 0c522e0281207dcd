import { createRouter, createWebHistory } from 'vue-router'
import { preloadMain, routes } from './routes'
import { guard } from './guard'

export const router = createRouter({ history: createWebHistory('/'), routes })
router.beforeEach(guard)
// Once a guest screen is up, the main frame and the inventory load in the background.
router.afterEach((to) => {
  if (to.meta.guest) preloadMain().catch(() => {})
})
