// The partners of one kind for a list's filter (with its "all" choice first) and for an editor's
// picker. A shop may have a thousand customers: the options are kept out of deep reactivity and
// the dropdowns draw only those in view.
import { computed, markRaw, shallowRef } from 'vue'
import { api } from '@/api'
import type { Partner, PartnerKind } from '@/api/types'

export function usePartnerFilter(kind: () => PartnerKind, allLabel: () => string) {
  const partners = shallowRef<Partner[]>([])
  const partnerOptions = computed(() => markRaw(partners.value.map((p) => ({ label: p.name, value: p.id }))))
  const partnerFilterOptions = computed(() => markRaw([{ label: allLabel(), value: 0 }, ...partnerOptions.value]))

  async function loadPartners() {
    try {
      partners.value = (await api.listPartners(kind(), '')) ?? []
    } catch {
      // The partner filter is a convenience; the list itself still loads.
      partners.value = []
    }
  }

  return { partners, partnerOptions, partnerFilterOptions, loadPartners }
}
