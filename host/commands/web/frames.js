// What both pages of `gaugehost serve` (the desk page and the second screen's) share: asking for
// the next frame and putting its change on the canvas.
'use strict';

// The server sends what changed since the frame the page has, as rectangles of pixels (RGBA
// rows, one rectangle after the other) to put at their places (the whole panel the first time),
// and answers only once something has changed.
const askFrame = (after) => fetch(`/api/frame?after=${after}`, { cache: 'no-store' }).catch(() => null);

// Puts a frame's change on the canvas; true when the panel's size changed (the canvas is then
// cleared and sized anew before the change is put on it). Throws when the answer is not whole.
async function putChange(response, canvas, context) {
  const [width, height] = response.headers.get('X-Panel').split(',').map(Number);
  const pixels = new Uint8ClampedArray(await response.arrayBuffer());
  const areas = response.headers.get('X-Areas').split(';').map((text) => text.split(',').map(Number));
  const size = areas.reduce((sum, [, , w, h]) => sum + w * h * 4, 0);
  if (size !== pixels.length) throw new Error(`${pixels.length} bytes for ${size}`);
  const resized = canvas.width !== width || canvas.height !== height;
  if (resized) {
    canvas.width = width;
    canvas.height = height;
  }
  let offset = 0;
  for (const [x, y, w, h] of areas) {
    context.putImageData(new ImageData(pixels.subarray(offset, offset + w * h * 4), w, h), x, y);
    offset += w * h * 4;
  }
  return resized;
}
