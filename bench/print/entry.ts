// The label layout and the barcode drawing alone, bundled for the print benchmark's page.
export { buildLabelsHtml } from '../../frontend/src/print/labels'
export { encodeBarcode, placeBarcode } from '../../frontend/src/print/barcode'
export { printerSettings } from '../../frontend/src/print/printer'
