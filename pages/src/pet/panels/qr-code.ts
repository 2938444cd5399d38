// The login session's address as the QR code the phone app scans.

import QRCode from 'qrcode';

export const QR_IMAGE_PIXELS = 220;

export function encodeLoginQr(content: string): Promise<string> {
  return QRCode.toDataURL(content, {
    type: 'image/png',
    errorCorrectionLevel: 'M',
    margin: 2,
    width: QR_IMAGE_PIXELS,
    color: { dark: '#000000ff', light: '#ffffffff' },
  });
}
