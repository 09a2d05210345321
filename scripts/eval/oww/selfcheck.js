#!/usr/bin/env node
'use strict';
// Checks the openWakeWord peer end to end and fails loudly: the models load
// with the shapes the pipeline assumes, the batched pipeline gives the same
// scores as a literal chunk-by-chunk run of the reference stream, no score
// is NaN or outside [0, 1], the WAV reader refuses malformed files, the
// detection counting follows its rule, and (where ../shared/data and sox are
// there) real "alexa" recordings score high and other phrases low.

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { openModels, ModelsMissingError } = require('./lib/models');
const P = require('./lib/pipeline');
const { readWav, WavError } = require('./lib/wav');
const { localPeaks, detectionTimes } = require('./lib/detections');

const REPO_ROOT = path.resolve(__dirname, '..', '..', '..');
const WAKE_WORDS = path.resolve(REPO_ROOT, '..', 'shared', 'data', 'wake-words');

let passed = 0;
let failed = 0;
function check(name, ok, detail = '') {
  if (ok) passed++;
  else failed++;
  process.stdout.write(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}\n`);
}

// A non-stationary test signal, int16 scale: syllable-like bursts of 0.1 to
// 0.4 s, each a tone with its own pitch and level over noise, with pauses,
// so that any misalignment of mel frames or windows changes the scores.
function testSignal(seconds, seed = 3) {
  const n = Math.round(seconds * 16000);
  const out = new Int16Array(n);
  let a = seed;
  const rand = () => (a = (Math.imul(a, 1103515245) + 12345) >>> 0) / 4294967296;
  let i = 0;
  while (i < n) {
    const length = Math.round((0.1 + 0.3 * rand()) * 16000);
    const pause = rand() < 0.3;
    const pitch = 100 + 900 * rand();
    const level = pause ? 50 : 1000 + 8000 * rand();
    for (let j = 0; j < length && i < n; j++, i++) {
      const shape = Math.sin(Math.PI * j / length);
      const tone = pause ? 0 : Math.sin(2 * Math.PI * pitch * j / 16000) + 0.5 * Math.sin(6 * Math.PI * pitch * j / 16000);
      out[i] = Math.round(level * shape * (0.6 * tone + 0.4 * (rand() - 0.5)));
    }
  }
  return out;
}

// openWakeWord's Python streaming, step by step: per 1280-sample chunk, the
// mel model sees the chunk plus up to 480 samples before it; the embedding
// model sees the last 76 mel rows; the classifier the last 16 embeddings.
async function literalReferenceScores(models, samples) {
  const chunks = Math.floor(samples.length / P.CHUNK);
  let melRows = [];
  for (let r = 0; r < P.MEL_WINDOW; r++) melRows.push(new Float32Array(P.MEL_BINS).fill(1));
  const priming = await P.primingEmbeddings(models);
  const features = [];
  for (let r = 0; r < P.CLASSIFIER_WINDOW; r++) features.push(priming.slice(r * P.EMBEDDING, (r + 1) * P.EMBEDDING));
  const scores = [];
  for (let k = 0; k < chunks; k++) {
    const start = Math.max(0, k * P.CHUNK - P.CONTEXT);
    const input = Float32Array.from(samples.subarray(start, (k + 1) * P.CHUNK));
    const { frames, data } = await P.melFrames(models, input);
    for (let f = 0; f < frames; f++) melRows.push(data.slice(f * P.MEL_BINS, (f + 1) * P.MEL_BINS));
    melRows = melRows.slice(-P.MEL_WINDOW);
    const window = new Float32Array(P.MEL_WINDOW * P.MEL_BINS);
    melRows.forEach((row, r) => window.set(row, r * P.MEL_BINS));
    features.push(await P.embedWindows(models, window, 0, P.MEL_STEP, 1));
    const last = features.slice(-P.CLASSIFIER_WINDOW);
    const input16 = new Float32Array(P.CLASSIFIER_WINDOW * P.EMBEDDING);
    last.forEach((e, r) => input16.set(e, r * P.EMBEDDING));
    scores.push(k < P.WARMUP_SCORES ? 0 : await P.classify(models, input16));
  }
  return scores;
}

function allFiniteUnit(scores) {
  for (const s of scores) if (!(Number.isFinite(s) && s >= 0 && s <= 1)) return `score ${s}`;
  return '';
}

async function checkModels(models) {
  const dims = (session) => JSON.stringify(session.inputMetadata[0].shape);
  check('alexa classifier takes [1, 16, 96]', dims(models.classifier) === '[1,16,96]', dims(models.classifier));
  check('embedding model takes [n, 76, 32, 1]', /,76,32,1\]$/.test(dims(models.embedding)), dims(models.embedding));
  const frames = [];
  for (const n of [1280, 1760]) frames.push((await P.melFrames(models, new Float32Array(n).fill(100))).frames);
  check('mel model: 1280 samples -> 5 frames, 1760 -> 8', frames.join() === '5,8', frames.join());
}

async function checkPipelines(models) {
  const samples = testSignal(25); // several embedding batches of 64
  const batched = await P.PIPELINES.reference(models, samples);
  const literal = await literalReferenceScores(models, samples);
  let worst = 0;
  for (let k = 0; k < literal.length; k++) worst = Math.max(worst, Math.abs(literal[k] - batched.scores[k]));
  check('reference scores: one per whole chunk', batched.scores.length === Math.floor(samples.length / P.CHUNK),
    `${batched.scores.length}`);
  check('batched pipeline matches chunk-by-chunk stream', literal.length === batched.scores.length && worst < 1e-4,
    `max difference ${worst.toExponential(2)}`);
  check('reference scores are finite and in [0, 1]', allFiniteUnit(batched.scores) === '', allFiniteUnit(batched.scores));
  const pkg = await P.PIPELINES.package(models, samples);
  check('package scores are finite and in [0, 1]', pkg.scores.length > 0 && allFiniteUnit(pkg.scores) === '',
    allFiniteUnit(pkg.scores) || `${pkg.scores.length} scores`);
  const short = await P.PIPELINES.package(models, new Int16Array(100));
  check('package pipeline pads short input to 16 chunks', short.scores.length > 0, `${short.scores.length} scores`);
}

function wavBytes({ tag = 1, channels = 1, rate = 16000, bits = 16, samples = [1, -2, 3], declared } = {}) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((s, i) => data.writeInt16LE(s, 2 * i));
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'latin1');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(tag, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * channels * bits / 8, 28);
  header.writeUInt16LE(channels * bits / 8, 32);
  header.writeUInt16LE(bits, 34);
  header.write('data', 36, 'latin1');
  header.writeUInt32LE(declared ?? data.length, 40);
  return Buffer.concat([header, data]);
}

function checkWavReader() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'oww-selfcheck-'));
  try {
    const good = path.join(dir, 'good.wav');
    fs.writeFileSync(good, wavBytes());
    const { samples } = readWav(good);
    check('WAV reader reads 16 kHz mono 16-bit', samples.join() === '1,-2,3', samples.join());
    const cases = [
      ['truncated data', wavBytes({ declared: 600 }), 'truncated'],
      ['stereo', wavBytes({ channels: 2, samples: [1, 2] }), 'channels'],
      ['8 kHz', wavBytes({ rate: 8000 }), 'sample rate'],
      ['float samples', wavBytes({ tag: 3, bits: 32, samples: [0, 0] }), 'not integer PCM'],
      ['8-bit', wavBytes({ bits: 8 }), 'bits per sample'],
      ['not RIFF', Buffer.from('hello world, not audio at all'), 'not a RIFF'],
      ['too short', Buffer.from('RIFF'), 'too short'],
      ['fmt chunk past the end', wavBytes().subarray(0, 30), "'fmt ' chunk says"],
    ];
    for (const [name, bytes, cause] of cases) {
      const file = path.join(dir, `${name.replace(/\W+/g, '_')}.wav`);
      fs.writeFileSync(file, bytes);
      let message = 'accepted';
      try { readWav(file); } catch (err) { message = err instanceof WavError ? err.message : `unexpected ${err}`; }
      check(`WAV reader refuses ${name}`, message.startsWith(file + ':') && message.includes(cause), message);
    }
    let missing = 'accepted';
    try { readWav(path.join(dir, 'absent.wav')); } catch (err) { missing = err.message; }
    check('WAV reader names a missing file', missing.includes('absent.wav') && missing.includes('ENOENT'), missing);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function checkDetections() {
  const track = (values) => ({ times: values.map((_, i) => (i + 1) * 0.08), scores: values });
  const bump = [0, 0.6, 0.9, 0.6, 0];
  const gap = (n) => new Array(n).fill(0);
  const cases = [
    ['one bump, one detection at the crossing', [...bump], [0.16]],
    ['two bumps 0.48 s apart: refractory keeps one', [...bump, ...gap(2), ...bump], [0.16]],
    ['two bumps 1.6 s apart: two detections', [...bump, ...gap(15), ...bump], [0.16, 1.76]],
    ['above for 3 s: one detection', [0, ...new Array(38).fill(0.9), 0], [0.16]],
    ['exactly at the threshold: none', [0, 0.5, 0.5, 0], []],
  ];
  for (const [name, values, expected] of cases) {
    const { times, scores } = track(values);
    const got = detectionTimes(times, scores, 0.5, 1.0).map((t) => Number(t.toFixed(2)));
    check(`detections: ${name}`, got.join() === expected.join(), got.join());
  }
  const { times, scores } = track([0, 0.3, 0.7, 0.7, 0.2, 0.005, 0.02, 0]);
  const peaks = localPeaks(times, scores, 0.01).map(([t, s]) => `${t.toFixed(2)}:${s}`);
  check('peaks: first point of a plateau, floor applied', peaks.join() === '0.24:0.7,0.56:0.02', peaks.join());
}

// FLAC -> WAV with sox for the alexa recordings; null when sox is absent.
function toWav(flac, dir) {
  const out = path.join(dir, path.basename(flac, '.flac') + '.wav');
  try {
    execFileSync('sox', [flac, '-b', '16', out], { stdio: 'ignore' });
  } catch (err) {
    return null;
  }
  return out;
}

async function checkRealSpeech(models) {
  if (!fs.existsSync(WAKE_WORDS)) {
    process.stdout.write(`skip real-speech checks: ${WAKE_WORDS} not found\n`);
    return;
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'oww-selfcheck-'));
  try {
    const alexa = ['0', '1', '10', '100', '101'].map((n) => toWav(path.join(WAKE_WORDS, 'alexa', `${n}.flac`), dir));
    if (alexa.includes(null)) {
      process.stdout.write('skip real-speech checks: sox could not convert the alexa FLAC files\n');
      return;
    }
    const jarvis = fs.readdirSync(path.join(WAKE_WORDS, 'jarvis')).filter((f) => f.endsWith('.wav')).sort()
      .slice(0, 5).map((f) => path.join(WAKE_WORDS, 'jarvis', f));
    const maxScore = async (file) => Math.max(...(await P.PIPELINES.reference(models, readWav(file).samples)).scores);
    const high = await Promise.all(alexa.map(maxScore));
    const low = await Promise.all(jarvis.map(maxScore));
    check('"alexa" recordings score above 0.5', high.every((s) => s > 0.5), high.map((s) => s.toFixed(3)).join(' '));
    check('"hey jarvis" recordings score below 0.5', low.every((s) => s < 0.5), low.map((s) => s.toFixed(3)).join(' '));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function main() {
  let models;
  try {
    models = await openModels();
  } catch (err) {
    if (!(err instanceof ModelsMissingError)) throw err;
    check('models load', false, err.message);
    return;
  }
  check('models load', true);
  await checkModels(models);
  await checkPipelines(models);
  checkWavReader();
  checkDetections();
  await checkRealSpeech(models);
}

main().then(() => {
  process.stdout.write(`selfcheck: ${passed} passed, ${failed} failed\n`);
  process.exitCode = failed === 0 ? 0 : 1;
}, (err) => {
  process.stdout.write(`FAIL selfcheck crashed: ${err.stack || err}\nselfcheck: ${passed} passed, ${failed + 1} failed\n`);
  process.exitCode = 1;
});
