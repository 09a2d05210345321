'use strict';
// Reads a 16 kHz mono 16-bit PCM WAV file into an Int16Array. Every chunk
// header is checked against the bytes actually present, so a truncated or
// malformed file is refused with a message naming the file and the cause.

const fs = require('fs');

const WAVE_FORMAT_PCM = 0x0001;
const WAVE_FORMAT_EXTENSIBLE = 0xfffe;
const REQUIRED_RATE = 16000;

class WavError extends Error {}

function fail(file, cause) {
  throw new WavError(`${file}: ${cause}`);
}

// Walks the RIFF chunks and returns the 'fmt ' and 'data' byte ranges.
function findChunks(file, buf) {
  if (buf.length < 12) fail(file, `too short for a WAV header (${buf.length} bytes)`);
  if (buf.toString('latin1', 0, 4) !== 'RIFF' || buf.toString('latin1', 8, 12) !== 'WAVE') {
    fail(file, 'not a RIFF/WAVE file');
  }
  const chunks = {};
  let pos = 12;
  while (pos + 8 <= buf.length) {
    const id = buf.toString('latin1', pos, pos + 4);
    const size = buf.readUInt32LE(pos + 4);
    const start = pos + 8;
    const available = buf.length - start;
    if (id === 'data') {
      // Writers that stream leave the size at 0 or 0xFFFFFFFF; anything past the end is truncation.
      if (size > available && size !== 0xffffffff && size !== 0) {
        fail(file, `data chunk says ${size} bytes but only ${available} follow (truncated file)`);
      }
      const length = size === 0 || size === 0xffffffff ? available : size;
      chunks.data = { start, length };
      break;
    }
    if (size > available) fail(file, `'${id}' chunk says ${size} bytes but only ${available} follow`);
    if (id === 'fmt ') chunks.fmt = { start, length: size };
    pos = start + size + (size & 1);
  }
  if (!chunks.fmt) fail(file, "no 'fmt ' chunk");
  if (!chunks.data) fail(file, "no 'data' chunk");
  return chunks;
}

function checkFormat(file, buf, fmt) {
  if (fmt.length < 16) fail(file, `'fmt ' chunk too short (${fmt.length} bytes)`);
  let tag = buf.readUInt16LE(fmt.start);
  const channels = buf.readUInt16LE(fmt.start + 2);
  const rate = buf.readUInt32LE(fmt.start + 4);
  const bits = buf.readUInt16LE(fmt.start + 14);
  if (tag === WAVE_FORMAT_EXTENSIBLE) {
    if (fmt.length < 26) fail(file, 'extensible format chunk too short');
    tag = buf.readUInt16LE(fmt.start + 24); // first two bytes of the sub-format GUID
  }
  if (tag !== WAVE_FORMAT_PCM) fail(file, `format tag ${tag} is not integer PCM`);
  if (channels !== 1) fail(file, `${channels} channels; mono is required`);
  if (rate !== REQUIRED_RATE) fail(file, `sample rate ${rate} Hz; ${REQUIRED_RATE} Hz is required`);
  if (bits !== 16) fail(file, `${bits} bits per sample; 16 is required`);
}

// Returns { samples: Int16Array, rate }.
function readWav(file) {
  let buf;
  try {
    buf = fs.readFileSync(file);
  } catch (err) {
    fail(file, `cannot read: ${err.code || err.message}`);
  }
  const { fmt, data } = findChunks(file, buf);
  checkFormat(file, buf, fmt);
  const count = Math.floor(data.length / 2);
  const samples = new Int16Array(count);
  for (let i = 0; i < count; i++) samples[i] = buf.readInt16LE(data.start + 2 * i);
  return { samples, rate: REQUIRED_RATE };
}

module.exports = { readWav, WavError, REQUIRED_RATE };
