// The characters a WOFF2 font file really has a glyph for, read from its cmap table (formats 4
// and 12). The table directory is read as the WOFF2 format writes it, then the one Brotli
// stream that holds every table; cmap is never transformed, so its bytes are the font's own.
import { readFileSync } from 'node:fs';
import { brotliDecompressSync } from 'node:zlib';

// The known-table tags by their index in the WOFF2 table directory's flags byte.
const TAGS = ['cmap', 'head', 'hhea', 'hmtx', 'maxp', 'name', 'OS/2', 'post', 'cvt ', 'fpgm', 'glyf', 'loca', 'prep',
  'CFF ', 'VORG', 'EBDT', 'EBLC', 'gasp', 'hdmx', 'kern', 'LTSH', 'PCLT', 'VDMX', 'vhea', 'vmtx', 'BASE', 'GDEF', 'GPOS',
  'GSUB', 'EBSC', 'JSTF', 'MATH', 'CBDT', 'CBLC', 'COLR', 'CPAL', 'SVG ', 'sbix', 'acnt', 'avar', 'bdat', 'bloc', 'bsln',
  'cvar', 'fdsc', 'feat', 'fmtx', 'fvar', 'gvar', 'hsty', 'just', 'lcar', 'mort', 'morx', 'opbd', 'prop', 'trak', 'Zapf',
  'Silf', 'Glat', 'Gloc', 'Feat', 'Sill'];

export function glyphs(file) {
  const b = readFileSync(file);
  if (b.toString('latin1', 0, 4) !== 'wOF2') throw new Error(file + ' is not a WOFF2 file');
  const count = b.readUInt16BE(12);
  const packed = b.readUInt32BE(20);
  let p = 48;
  const base128 = () => {
    let v = 0;
    for (let i = 0; i < 5; i++) {
      const x = b[p++];
      v = v * 128 + (x & 0x7f);
      if (!(x & 0x80)) return v;
    }
    throw new Error(file + ': a bad length in the table directory');
  };
  const tables = [];
  let offset = 0;
  for (let i = 0; i < count; i++) {
    const flags = b[p++];
    let tag = TAGS[flags & 0x3f];
    if ((flags & 0x3f) === 63) { tag = b.toString('latin1', p, p + 4); p += 4; }
    const transform = flags >> 6;
    let length = base128();
    // A transformed table has a second length: glyf and loca at version 0, any other above 0.
    if ((tag === 'glyf' || tag === 'loca') ? transform === 0 : transform !== 0) length = base128();
    tables.push({ tag, offset, length });
    offset += length;
  }
  const data = brotliDecompressSync(b.subarray(p, p + packed));
  const t = tables.find((x) => x.tag === 'cmap');
  const c = data.subarray(t.offset, t.offset + t.length);
  const have = new Set();
  for (let i = 0, n = c.readUInt16BE(2); i < n; i++) {
    const at = c.readUInt32BE(4 + i * 8 + 4);
    const format = c.readUInt16BE(at);
    if (format === 4) {
      const segs = c.readUInt16BE(at + 6) / 2;
      const ends = at + 14, starts = ends + segs * 2 + 2, deltas = starts + segs * 2, ranges = deltas + segs * 2;
      for (let s = 0; s < segs; s++) {
        const end = c.readUInt16BE(ends + s * 2), start = c.readUInt16BE(starts + s * 2);
        const delta = c.readInt16BE(deltas + s * 2), range = c.readUInt16BE(ranges + s * 2);
        for (let ch = start; ch <= end && ch !== 0xffff; ch++) {
          const g = range ? c.readUInt16BE(ranges + s * 2 + range + (ch - start) * 2) : ch;
          if ((!range || g) && (g + delta) & 0xffff) have.add(ch);
        }
      }
    } else if (format === 12) {
      for (let g = 0, groups = c.readUInt32BE(at + 12); g < groups; g++) {
        const first = c.readUInt32BE(at + 16 + g * 12), last = c.readUInt32BE(at + 20 + g * 12);
        for (let ch = first; ch <= last; ch++) have.add(ch);
      }
    }
  }
  return have;
}
