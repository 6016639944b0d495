// SPDX-License-Identifier: MIT
// FWTOOL.EXE under a real DOS: DOSBox-X (npm package `emulators`, its WebAssembly build run in Node,
// headless). A batch file runs DOSCHECK.EXE, FWTOOL.EXE and DOSCHECK.EXE again, each with its output
// redirected to a file, and tells the exit code with IF ERRORLEVEL. The files are read back through the
// package's file system interface once the batch file has said (on DOSBox-X's console log) that it is done:
// a file is read once, after the program that wrote it has closed it. The files given to the emulator are
// Uint8Arrays of their own: a Node Buffer may be a view into a shared pool, which the package does not
// honour (the first byte of a small file came out wrong).
//
// usage: node dosboxx_run.js CASE      CASE: plain | cdrom | ctrl-c | key-ctrl-c | emm386
// Environment: FWTOOL_EXE, DOSCHECK_EXE, KEYWAIT_EXE, FWTOOL_SIM (set by CTest).
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

// The refusal of the start-up code (src/dos/start.S) when DOS runs in virtual-8086 mode.
const V86_REFUSAL = 'FWTOOL.EXE cannot run in virtual-8086 mode: a memory manager (EMM386, QEMM) or a\r\n' +
                    'multitasker is loaded. Start DOS without it (clean boot) and run FWTOOL.EXE again.\r\n';

const CASES = {
  // DOS in real mode; DOSBox-X's IDE emulation is off, so every position floats: no target.
  'plain': { conf: '', refused: false },
  // DOSBox-X's own ATAPI CD-ROM on the primary channel (an ISO image of an empty disc): no target either,
  // and it must answer DOSCHECK.EXE's INQUIRY afterwards as before.
  'cdrom': { conf: '[ide, primary]\nenable=true\n', mount: 'imgmount d CD.ISO -t iso -ide 1m\n', refused: false,
             drive: true },
  // Ctrl-C typed before FWTOOL.EXE starts (KEYWAIT.EXE waits for it and leaves it in the keyboard
  // buffer): DOSBox-X leaves it waiting at INT 21h 0Bh (BREAK is OFF), the program takes it with function
  // 08h, and DOS echoes "^C" into the program's output and raises INT 23h: the program ends through its
  // restoring exit before anything else, with exit code 1.
  'ctrl-c': { conf: '', refused: false, ctrlC: true },
  // A key ('a') and then Ctrl-C typed while KEYWAIT.EXE waits: DOS sees only the 'a' at the head of the
  // buffer and says a key is there; the program finds the Ctrl-C behind it and ends through its restoring
  // exit, printing "^C" itself (after whatever of its text came before it), exit code 1.
  'key-ctrl-c': { conf: '', refused: false, ctrlC: true, keyFirst: true },
  // DOSBox-X's EMM386 emulation with EMM386 active from the start: DOS runs in virtual-8086 mode.
  'emm386': { conf: '[dos]\nems=emm386\nemm386 startup active=true\n', refused: true },
};

// The exit code as the batch file tells it (IF ERRORLEVEL N is true for N and above).
const runBat = (keyWait) => [
  'DOSCHECK.EXE > BEFORE.TXT',
  ...(keyWait ? ['KEYWAIT.EXE'] : []),
  'FWTOOL.EXE > FWTOOL.TXT',
  'IF ERRORLEVEL 2 GOTO MORE',
  'IF ERRORLEVEL 1 GOTO ONE',
  'ECHO 0> RC.TXT',
  'GOTO CHECK',
  ':MORE',
  'ECHO 2 OR MORE> RC.TXT',
  'GOTO CHECK',
  ':ONE',
  'ECHO 1> RC.TXT',
  ':CHECK',
  'DOSCHECK.EXE > AFTER.TXT',
  'ECHO RUN.BAT DONE',
  '',
].join('\r\n');

// Key codes of the package's keyboard interface.
const KBD_LEFTCTRL = 341, KBD_C = 67, KBD_A = 65;

// An ISO 9660 image of an empty disc: the volume descriptor, the set terminator, the root directory and
// the path table, 2048-byte sectors.
function emptyIso() {
  const sectors = 20, img = Buffer.alloc(sectors * 2048);
  const both16 = (off, v) => { img.writeUInt16LE(v, off); img.writeUInt16BE(v, off + 2); };
  const both32 = (off, v) => { img.writeUInt32LE(v, off); img.writeUInt32BE(v, off + 4); };
  const dirRecord = (off, name) => {
    img[off] = 34; both32(off + 2, 18); both32(off + 10, 2048);
    img[off + 25] = 2; both16(off + 28, 1); img[off + 32] = 1; img[off + 33] = name;
  };
  const pvd = 16 * 2048;
  img[pvd] = 1; img.write('CD001', pvd + 1, 'latin1'); img[pvd + 6] = 1;
  img.fill(0x20, pvd + 8, pvd + 72); img.write('FWTEST', pvd + 40, 'latin1');
  both32(pvd + 80, sectors); both16(pvd + 120, 1); both16(pvd + 124, 1); both16(pvd + 128, 2048);
  both32(pvd + 132, 10); img.writeUInt32LE(19, pvd + 140); img.writeUInt32BE(19, pvd + 148);
  dirRecord(pvd + 156, 0);
  img.fill(0x20, pvd + 190, pvd + 813); img[pvd + 881] = 1;
  const end = 17 * 2048;
  img[end] = 255; img.write('CD001', end + 1, 'latin1'); img[end + 6] = 1;
  dirRecord(18 * 2048, 0); dirRecord(18 * 2048 + 34, 1);
  const pt = 19 * 2048;
  img[pt] = 1; img.writeUInt32LE(18, pt + 2); img.writeUInt16LE(1, pt + 6);
  return new Uint8Array(img);
}

function env(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
}

function loadEmulators() {
  const dist = path.join(__dirname, 'node_modules', 'emulators', 'dist');
  if (!fs.existsSync(path.join(dist, 'emulators.js')))
    throw new Error('npm package emulators not installed (npm install --prefix tests/dos emulators)');
  require(path.join(dist, 'emulators.js'));  // the bundle sets the global `emulators`
  const em = global.emulators;
  em.pathPrefix = dist + path.sep;
  return em;
}

async function main() {
  const which = process.argv[2];
  const setup = CASES[which];
  if (!setup) throw new Error(`unknown case ${which}`);

  // What the program prints when no position answers, as the real-mode run of fwtool-sim prints it
  // (the DOS text stream writes every LF as CR LF).
  let simOut, simCode = 0;
  try {
    simOut = execFileSync(env('FWTOOL_SIM'), ['--via', 'ide', '--drives', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    if (typeof e.status !== 'number') throw e;
    simOut = e.stdout;
    simCode = e.status;
  }
  const expected = setup.refused ? V86_REFUSAL : setup.ctrlC ? '^C\r\n' : simOut.toString('latin1').replace(/\n/g, '\r\n');
  const expectedCode = setup.refused || setup.ctrlC ? 1 : simCode;

  const conf = '[sdl]\nautolock=false\n[dosbox]\nmemsize=16\n[cpu]\ncputype=pentium\ncycles=max\n' + setup.conf +
               '[autoexec]\nmount c .\n' + (setup.mount || '') + 'c:\nRUN.BAT\n';
  const em = loadEmulators();
  const t0 = process.hrtime.bigint();
  const ci = await em.dosboxXNode([
    { path: 'FWTOOL.EXE', contents: new Uint8Array(fs.readFileSync(env('FWTOOL_EXE'))) },
    { path: 'DOSCHECK.EXE', contents: new Uint8Array(fs.readFileSync(env('DOSCHECK_EXE'))) },
    ...(setup.ctrlC ? [{ path: 'KEYWAIT.EXE', contents: new Uint8Array(fs.readFileSync(env('KEYWAIT_EXE'))) }] : []),
    { path: 'RUN.BAT', contents: new Uint8Array(Buffer.from(runBat(setup.ctrlC), 'latin1')) },
    ...(setup.mount ? [{ path: 'CD.ISO', contents: emptyIso() }] : []),
    { dosboxConf: conf, jsdosConf: { version: '8' } },
  ]);
  let log = '';
  let typed = false;
  const done = new Promise((resolve) => ci.events().onStdout((m) => {
    log += m;
    if (setup.ctrlC && !typed && /waiting for a key/.test(log)) {
      typed = true;
      if (setup.keyFirst) {
        ci.sendKeyEvent(KBD_A, true);
        ci.sendKeyEvent(KBD_A, false);
      }
      ci.sendKeyEvent(KBD_LEFTCTRL, true);
      ci.sendKeyEvent(KBD_C, true);
      ci.sendKeyEvent(KBD_C, false);
      ci.sendKeyEvent(KBD_LEFTCTRL, false);
    }
    if (/^RUN\.BAT DONE\r?$/m.test(log)) resolve('done');
  }));
  const limitMs = 60000;
  const how = await Promise.race([done, new Promise((resolve) => setTimeout(resolve, limitMs, 'timeout'))]);
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;

  const files = {};
  if (how === 'done') {
    for (const f of ['BEFORE.TXT', 'FWTOOL.TXT', 'RC.TXT', 'AFTER.TXT']) {
      try {
        files[f] = Buffer.from(await ci.fsReadFile(f)).toString('latin1');
      } catch (e) {
        files[f] = null;
      }
    }
  }
  await Promise.race([ci.exit(), new Promise((resolve) => setTimeout(resolve, 5000))]);

  console.log(`case ${which}: ${how === 'timeout' ? 'TIMED OUT' : 'batch file done'} after ${seconds.toFixed(1)} s`);
  let ok = how === 'done';
  for (const f of Object.keys(files)) {
    if (files[f] === null) { ok = false; console.log(`${f}: cannot be read back`); }
  }
  const got = files['FWTOOL.TXT'] || '';
  const noTarget = simOut.toString('latin1').replace(/\n/g, '\r\n');
  if (setup.keyFirst) {
    // Stopped before or during the scan: a beginning of the no-target text, then the program's "^C".
    if (!got.endsWith('^C\r\n') || !noTarget.startsWith(got.slice(0, -4))) {
      ok = false;
      console.log(`FWTOOL.EXE printed ${JSON.stringify(got)}: not a beginning of the no-target text and "^C"`);
    } else {
      console.log(`FWTOOL.EXE: ${got.length - 4} bytes of the no-target text, then "^C"`);
    }
  } else if (got !== expected) {
    ok = false;
    console.log(`FWTOOL.EXE printed ${JSON.stringify(got)}\n  expected ${JSON.stringify(expected)}`);
  } else {
    console.log(`FWTOOL.EXE: ${got.length} bytes, as expected: ${JSON.stringify(got)}`);
  }
  const rc = (files['RC.TXT'] || '').trim();
  console.log(`exit code by IF ERRORLEVEL: ${rc}`);
  // With a key left waiting, DOSBox-X's shell gives IF ERRORLEVEL 0 after any program (measured: also after
  // today's no-target run, whose exit code is 1): the code is judged on the other machines.
  if (setup.keyFirst) console.log('exit code: not judged here (a key waits for the shell)');
  else if (rc !== String(expectedCode)) { ok = false; console.log(`expected exit code ${expectedCode}`); }

  const before = files['BEFORE.TXT'] || '', after = files['AFTER.TXT'] || '';
  console.log(`before:\n  ${before.trim().split('\r\n').join('\n  ')}`);
  console.log(`after:\n  ${after.trim().split('\r\n').join('\n  ')}`);
  if (!setup.refused) {
    // The checker's own look at the machine: the timer vector as before, the 8254 back at its rate.
    const vec = (t) => (t.match(/INT 08h = ([0-9a-f]{4}:[0-9a-f]{4})/) || [])[1];
    if (!vec(before) || vec(before) !== vec(after)) { ok = false; console.log('INT 08h not restored'); }
    if (!/timer: standard rate/.test(before) || !/timer: standard rate/.test(after)) {
      ok = false;
      console.log('timer not at its standard rate');
    }
    // Channel 0's mode (the 8254's read-back) and the IRQ 0 mask bit as they were found.
    const modeAndMask = (t) => (t.match(/^timer: channel 0 mode (\d), control bits ([0-9a-f]{2}) .*IRQ 0 (\w+)\r?$/m) || []).slice(1).join(' ');
    if (!modeAndMask(before) || modeAndMask(before) !== modeAndMask(after)) {
      ok = false;
      console.log('channel 0 mode or IRQ 0 mask not as found');
    }
    if (setup.keyFirst && !/^keys: 1e61\r?$/m.test(after)) {
      ok = false;
      console.log("the 'a' typed before the Ctrl-C does not wait for DOS afterwards");
    }
    if (setup.drive) {
      const ide = (t) => t.split('\r\n').filter((l) => l.startsWith('IDE '));
      if (!/^IDE 0: (?!no answer)/.test(ide(before)[0] || '') || JSON.stringify(ide(before)) !== JSON.stringify(ide(after))) {
        ok = false;
        console.log('the CD-ROM at IDE 0 does not answer as before');
      }
    }
  } else if (before !== V86_REFUSAL || after !== V86_REFUSAL) {
    // DOSCHECK.EXE has the same start-up code: it must refuse too.
    ok = false;
    console.log('DOSCHECK.EXE did not refuse as well');
  }
  if (!ok) console.log(`DOSBox-X console log:\n${log}`);
  process.exit(ok ? 0 : 1);
}

main().catch((e) => { console.error(e); process.exit(2); });
