// The page's lint rules: ESLint's, Vue's and TypeScript's recommended sets; layout is Prettier's.
import js from '@eslint/js'
import prettier from 'eslint-config-prettier'
import vue from 'eslint-plugin-vue'
import tseslint from 'typescript-eslint'

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  vue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  // TypeScript (vue-tsc) already checks names; ESLint's own check knows no browser globals.
  { rules: { 'no-undef': 'off' } },
  // Chinese texts set their gaps with the ideographic space (U+3000); elsewhere it stays an error.
  { rules: { 'no-irregular-whitespace': ['error', { skipStrings: true, skipTemplates: true }] } },
  {
    files: ['**/*.vue'],
    rules: {
      'no-irregular-whitespace': 'off',
      'vue/no-irregular-whitespace': ['error', { skipStrings: true, skipHTMLTextContents: true }],
    },
  },
  // The screens carry the system's own one-word names (Login, Inventory, Goods, …).
  { files: ['src/views/**/*.vue'], rules: { 'vue/multi-word-component-names': 'off' } },
  prettier,
)
