#!/usr/bin/env node
'use strict';
// Scores WAV files (16 kHz mono 16-bit) with an openWakeWord model (alexa, hey_jarvis) and
// prints one JSON line per file on stdout; timing goes to stderr. The output
// format is described in README.md beside this file.

const path = require('path');
const { readWav, WavError } = require('./lib/wav');
const { openModels, ModelsMissingError, CLASSIFIERS } = require('./lib/models');
const { PIPELINES, PipelineError, HOP_SECONDS } = require('./lib/pipeline');
const { localPeaks, detectionTimes } = require('./lib/detections');

const DEFAULT_THRESHOLDS = [
  0.01, 0.02, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.55, 0.6, 0.65,
  0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 0.97, 0.98, 0.99, 0.995, 0.999,
];

const USAGE = `usage: score.js [--wakeword alexa|hey_jarvis] [--pipeline reference|package] [--floor F] [--thresholds T1,T2,...]
                [--refractory SECONDS] [--threads N] FILE.wav...`;

class UsageError extends Error {}

function parseNumber(flag, text, { min = -Infinity, max = Infinity } = {}) {
  const value = Number(text);
  if (text === undefined || text === '' || !Number.isFinite(value) || value < min || value > max) {
    throw new UsageError(`${flag} needs a number in [${min}, ${max}], got '${text}'`);
  }
  return value;
}

function parseArgs(argv) {
  const opts = { wakeword: 'alexa', pipeline: 'reference', floor: 0.01, thresholds: DEFAULT_THRESHOLDS, refractory: 1.0, threads: 1, files: [] };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const next = () => argv[++i];
    if (arg === '--wakeword') {
      opts.wakeword = next();
      if (!CLASSIFIERS[opts.wakeword]) throw new UsageError(`unknown wake word '${opts.wakeword}'`);
    } else if (arg === '--pipeline') {
      opts.pipeline = next();
      if (!PIPELINES[opts.pipeline]) throw new UsageError(`unknown pipeline '${opts.pipeline}'`);
    } else if (arg === '--floor') opts.floor = parseNumber(arg, next(), { min: 0, max: 1 });
    else if (arg === '--refractory') opts.refractory = parseNumber(arg, next(), { min: 0 });
    else if (arg === '--threads') opts.threads = parseNumber(arg, next(), { min: 1, max: 64 });
    else if (arg === '--thresholds') {
      const text = next() || '';
      opts.thresholds = text.split(',').map((t) => parseNumber(arg, t, { min: 0, max: 1 }));
    } else if (arg === '-h' || arg === '--help') {
      process.stdout.write(USAGE + '\n');
      process.exit(0);
    } else if (arg.startsWith('--')) throw new UsageError(`unknown option '${arg}'`);
    else opts.files.push(arg);
  }
  if (opts.files.length === 0) throw new UsageError('no input files');
  return opts;
}

const round = (x, digits) => Number(x.toFixed(digits));

function resultLine(file, seconds, times, scores, opts) {
  let max = 0;
  for (const s of scores) {
    if (!Number.isFinite(s)) throw new PipelineError(`score ${s} is not a finite number`);
    if (s > max) max = s;
  }
  const detections = {};
  for (const t of opts.thresholds) {
    detections[String(t)] = detectionTimes(times, scores, t, opts.refractory).map((x) => round(x, 2));
  }
  return JSON.stringify({
    file,
    seconds: round(seconds, 4),
    wakeword: opts.wakeword,
    pipeline: opts.pipeline,
    hop_s: HOP_SECONDS,
    frames: scores.length,
    max_score: round(max, 6),
    refractory_s: opts.refractory,
    scores: localPeaks(times, scores, opts.floor).map(([t, s]) => [round(t, 2), round(s, 6)]),
    detections,
  });
}

function cpuSeconds(since) {
  const used = process.cpuUsage(since);
  return (used.user + used.system) / 1e6;
}

function rate(audio, spent) {
  return spent > 0 ? `${(audio / spent).toFixed(1)}x` : 'inf';
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const models = await openModels({ threads: opts.threads, wakeword: opts.wakeword });
  const score = PIPELINES[opts.pipeline];
  let failures = 0;
  let totalAudio = 0;
  const runWall = process.hrtime.bigint();
  const runCpu = process.cpuUsage();
  for (const file of opts.files) {
    const wall = process.hrtime.bigint();
    const cpu = process.cpuUsage();
    try {
      const { samples, rate: sampleRate } = readWav(file);
      const seconds = samples.length / sampleRate;
      const { times, scores } = await score(models, samples);
      process.stdout.write(resultLine(file, seconds, times, scores, opts) + '\n');
      const wallSeconds = Number(process.hrtime.bigint() - wall) / 1e9;
      const cpuSpent = cpuSeconds(cpu);
      totalAudio += seconds;
      process.stderr.write(`oww: ${file}: ${seconds.toFixed(1)} s audio, ${wallSeconds.toFixed(2)} s wall, ` +
        `${cpuSpent.toFixed(2)} s CPU: ${rate(seconds, wallSeconds)} real time (wall), ${rate(seconds, cpuSpent)} (CPU)\n`);
    } catch (err) {
      if (!(err instanceof WavError || err instanceof PipelineError)) throw err;
      failures++;
      process.stderr.write(`oww: error: ${err instanceof WavError ? '' : file + ': '}${err.message}\n`);
    }
  }
  const wallSeconds = Number(process.hrtime.bigint() - runWall) / 1e9;
  const cpuSpent = cpuSeconds(runCpu);
  process.stderr.write(`oww: total: ${opts.files.length - failures} files, ${totalAudio.toFixed(1)} s audio, ` +
    `${wallSeconds.toFixed(2)} s wall, ${cpuSpent.toFixed(2)} s CPU: ${rate(totalAudio, wallSeconds)} real time (wall), ` +
    `${rate(totalAudio, cpuSpent)} (CPU), pipeline ${opts.pipeline}, ${opts.threads} thread(s)\n`);
  return failures === 0 ? 0 : 1;
}

main().then((code) => { process.exitCode = code; }, (err) => {
  if (err instanceof UsageError) {
    process.stderr.write(`score.js: ${err.message}\n${USAGE}\n`);
    process.exitCode = 2;
  } else if (err instanceof ModelsMissingError) {
    process.stderr.write(`score.js: ${err.message}\n`);
    process.exitCode = 3;
  } else {
    process.stderr.write(`score.js: ${err.stack || err}\n`);
    process.exitCode = 4;
  }
});
