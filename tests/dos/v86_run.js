// SPDX-License-Identifier: MIT
// FWTOOL.EXE inside v86 (an x86 PC in JavaScript) with Debian's SeaBIOS, booted from a floppy with the
// test DOS of tests/dos/minidos. The IDE channels' ports (1F0h-1F7h, 3F6h, 170h-177h, 376h) are answered
// by ide-port-server, i.e. by the project's emulated channel and drives, over two FIFOs.
//
// usage: node v86_run.js CASE
//   CASE: rewritable | rewritable-ctrl-c-held | rewritable-ctrl-break-held | rewritable-key-ctrl-c | read-only |
//         read-only-update | none
// Environment: FWTOOL_EXE, FWTOOLRO_EXE, MINIDOS_BOOT, MINIDOS_LOADER, PORT_SERVER, FWTOOL_SIM (set by CTest), and
// DOSCHECK_EXE when DOSCHECK.EXE is to run before and after the program: then INT 08h and the timer's
// standard rate must be back afterwards and the drive must answer INQUIRY (with its new revision).
//
// The console text (COM1) must be, byte for byte, what fwtool-sim prints for the same drives with
// --via ide (the real-mode rules on its emulated PC) once every LF is written as CR LF: the DOS C
// runtime's text stream does that, so the catalogue's CR LF arrives as CR CR LF. The exit code (reported
// by the test DOS on COM2) must be fwtool-sim's, and the drive must end as fwtool-sim's drive did.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawn } = require('child_process');
const mkdisk = require('./mkdisk.js');

const CASES = {
  // One KRW-340S at 1.10 on the primary master, updated from A0814001.122 (1.22). v86's clock is the
  // host's, so the drive's own times pass in real time: it re-flashes in 0.2 s instead of 45 s, hands
  // over to its kernel in 50 ms and takes a block in 5 ms (the program polls them out the same way;
  // fwtool-sim gets the same drive). What is left is mostly the program's own pauses.
  'rewritable': { args: ['--drive', 'reflash=200,switch=50,block=5'],
                  driveLine: /^drive rewritable: normal mode, normal firmware 1\.22, [1-9]\d* bytes written/,
                  before: /^IDE 0: KALMORE  DVD-RW  KRW-340S 1\.10$/, after: /^IDE 0: KALMORE  DVD-RW  KRW-340S 1\.22$/ },
  // The same update with Ctrl-C or Ctrl-Break typed once the first WRITE BUFFER has gone to the drive:
  // the key is held and the update runs to its end as without it. A Ctrl-C is still waiting in the BIOS
  // keyboard buffer when the next program (AFTER.EXE) starts, which it ends ("^C", exit code 1).
  'rewritable-ctrl-c-held': { args: ['--drive', 'reflash=200,switch=50,block=5'], keys: [0x1d, 0x2e, 0xae, 0x9d],
                              afterEnds: true, driveLine: /^drive rewritable: normal mode, normal firmware 1\.22, [1-9]\d* bytes written/,
                              before: /^IDE 0: KALMORE  DVD-RW  KRW-340S 1\.10$/ },
  // A key ('a') and then Ctrl-C typed as FWTOOL.EXE sends its first packet command (the scan's first
  // INQUIRY), long before the first WRITE BUFFER: the Ctrl-C behind the key ends the program through its
  // restoring exit ("^C", exit code 1) with nothing written to the drive, and the 'a' is left for DOS.
  'rewritable-key-ctrl-c': { args: ['--drive', 'reflash=200,switch=50,block=5'], keys: [0x1e, 0x9e, 0x1d, 0x2e, 0xae, 0x9d],
                             atFirstPacket: true, stopped: true,
                             driveLine: /^drive rewritable: normal mode, normal firmware 1\.10, 0 bytes written/,
                             before: /^IDE 0: KALMORE  DVD-RW  KRW-340S 1\.10$/, after: /^IDE 0: KALMORE  DVD-RW  KRW-340S 1\.10$/ },
  // Ctrl-Break: Ctrl with the Pause key's E0 46.
  'rewritable-ctrl-break-held': { args: ['--drive', 'reflash=200,switch=50,block=5'],
                                  keys: [0x1d, 0xe0, 0x46, 0xe0, 0xc6, 0x9d],
                                  driveLine: /^drive rewritable: normal mode, normal firmware 1\.22, [1-9]\d* bytes written/,
                                  before: /^IDE 0: KALMORE  DVD-RW  KRW-340S 1\.10$/, after: /^IDE 0: KALMORE  DVD-RW  KRW-340S 1\.22$/ },
  // A read-only KRM-610: the built-in definition is the rewritable family's, so it is no target (fwtool-sim
  // installs a read-only entry of the bench for such drives; FWTOOL.EXE carries only the built-in one).
  'read-only': { args: ['--rom-drive', 'default'], expectNoTarget: true,
                 driveLine: /^drive read-only: normal operation, firmware 1\.05, 0 bytes written/ },
  // The same KRM-610 updated to 1.08 by FWTOOLRO.EXE, the program with the bench's read-only entry
  // installed (as fwtool-sim installs it for read-only drives).
  'read-only-update': { exe: 'FWTOOLRO_EXE', args: ['--rom-drive', 'default'],
                        driveLine: /^drive read-only: normal operation, firmware 1\.08, [1-9]\d* bytes written/,
                        before: /^IDE 0: KALMORE  DVD-ROM KRM-610  1\.05$/, after: /^IDE 0: KALMORE  DVD-ROM KRM-610  1\.08$/ },
  // No drive at all: every position floats.
  'none': { args: ['--drives', '0'], driveLine: null },
};

function env(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
}

// The package is an ES module: loaded with import(), which every Node that runs it has.
async function loadV86() {
  const { pathToFileURL } = require('url');
  for (const dir of [path.join(__dirname, 'node_modules', 'v86')]) {
    const main = path.join(dir, 'build', 'libv86.mjs');
    if (fs.existsSync(main)) return { dir, lib: await import(pathToFileURL(main).href) };
  }
  throw new Error('npm package v86 not installed (npm install --prefix tests/dos v86)');
}

async function main() {
  const which = process.argv[2];
  const setup = CASES[which];
  if (!setup) throw new Error(`unknown case ${which}`);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), `fwdos-${which}-`));
  const images = path.join(work, 'images');

  // What the real-mode program prints for these drives on the emulated PC.
  // (For a drive that is no target of the built-in definition: the text of a run that finds no target.)
  const simArgs = ['--via', 'ide', ...(setup.expectNoTarget ? ['--drives', '0'] : setup.args), '--images', images];
  let simOut, simCode = 0;
  try {
    simOut = execFileSync(env('FWTOOL_SIM'), simArgs, { stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    if (typeof e.status !== 'number') throw e;
    simOut = e.stdout;
    simCode = e.status;
  }
  const expected = Buffer.from(simOut.toString('latin1').replace(/\n/g, '\r\n'), 'latin1');

  // The boot floppy: FWTOOL.EXE and the files the run reads.
  // With DOSCHECK.EXE, it runs before and after FWTOOL.EXE (the test DOS runs the programs in this order).
  const doscheck = process.env.DOSCHECK_EXE;
  const files = [...(doscheck ? [`BEFORE.EXE=${doscheck}`] : []), `FWTOOL.EXE=${env(setup.exe || 'FWTOOL_EXE')}`];
  if (fs.existsSync(images) && !setup.expectNoTarget)
    for (const f of fs.readdirSync(images)) files.push(`${f}=${path.join(images, f)}`);
  if (doscheck) files.push(`AFTER.EXE=${doscheck}`);
  const disk = path.join(work, 'boot.img');
  mkdisk.build(disk, env('MINIDOS_BOOT'), env('MINIDOS_LOADER'), files);

  // The drives, behind the port protocol.
  const req = path.join(work, 'req.fifo'), rep = path.join(work, 'rep.fifo');
  execFileSync('mkfifo', [req, rep]);
  const server = spawn(env('PORT_SERVER'), [req, rep, ...setup.args], { stdio: ['ignore', 'pipe', 'inherit'] });
  let serverOut = '';
  server.stdout.on('data', (d) => { serverOut += d.toString(); });
  const serverDone = new Promise((resolve) => server.on('exit', (code) => resolve(code)));
  const reqFd = fs.openSync(req, 'w');
  const repFd = fs.openSync(rep, 'r');

  const t0 = process.hrtime.bigint();
  let batch = Buffer.alloc(1 << 16), used = 0;
  const reply = Buffer.alloc(2);
  let accesses = 0;
  function put(op, port, value) {
    if (used + 13 > batch.length) flush();
    batch[used] = op.charCodeAt(0);
    batch.writeUInt16LE(port, used + 1);
    batch.writeUInt16LE(value & 0xffff, used + 3);
    batch.writeBigUInt64LE(process.hrtime.bigint() - t0, used + 5);
    used += 13;
    ++accesses;
  }
  function flush() {
    let off = 0;
    while (off < used) off += fs.writeSync(reqFd, batch, off, used - off);
    used = 0;
  }
  function read(op, port) {
    put(op, port, 0);
    flush();
    let got = 0;
    while (got < 2) got += fs.readSync(repFd, reply, got, 2 - got, null);
    return reply.readUInt16LE(0);
  }
  // Until the test DOS starts the program, the channels float (SeaBIOS finds no drive and boots the floppy).
  let connected = false;

  const { dir: v86dir, lib } = await loadV86();
  const V86 = lib.V86 || lib.default;
  const emulator = new V86({
    wasm_path: path.join(v86dir, 'build', 'v86.wasm'),
    bios: { buffer: fs.readFileSync('/usr/share/seabios/bios.bin').buffer },
    fda: { buffer: fs.readFileSync(disk).buffer },
    memory_size: 8 * 1024 * 1024,
    vga_memory_size: 2 * 1024 * 1024,
    autostart: false,
    disable_keyboard: !setup.keys,
    disable_mouse: true,
    disable_speaker: true,
    uart1: true,
    log_level: 0,
  });

  const com1 = [], com2 = [];
  let exitCode = null;
  const ended = new Promise((resolve) => {
    emulator.add_listener('serial0-output-byte', (b) => com1.push(b));
    emulator.add_listener('serial1-output-byte', (b) => {
      com2.push(b);
      const text = Buffer.from(com2).toString('latin1');
      if (!connected && text.includes('RUN ')) connected = true;
      const m = text.match(/RUN FWTOOL\.EXE\nEXIT (\d+)\n/);
      if (m && exitCode === null) exitCode = Number(m[1]);
      if (text.endsWith('DONE\n')) resolve();
      if (/UNSUPPORTED|ERROR|NO |TOO BIG|NOT AN/.test(text) && text.endsWith('\n')) resolve();
    });
  });

  await new Promise((resolve) => emulator.add_listener('emulator-loaded', resolve));
  const io = emulator.v86.cpu.io;
  const ports = [];
  for (let p = 0x1f0; p <= 0x1f7; ++p) ports.push(p);
  for (let p = 0x170; p <= 0x177; ++p) ports.push(p);
  ports.push(0x3f6, 0x376);
  // The first WRITE BUFFER: a packet command (A0h) whose first CDB word carries operation code 3Bh.
  let packetWords = -1, keysTyped = false;
  function watch(port, value, word) {
    if (!setup.keys || keysTyped) return;
    if ((port === 0x1f7 || port === 0x177) && !word) packetWords = value === 0xa0 ? 0 : -1;
    if (setup.atFirstPacket && packetWords === 0 && Buffer.from(com2).toString('latin1').includes('RUN FWTOOL.EXE\n')) {
      keysTyped = true;
      setTimeout(() => emulator.keyboard_send_scancodes(setup.keys), 0);
      return;
    }
    else if ((port === 0x1f0 || port === 0x170) && word && packetWords >= 0) {
      if (packetWords++ === 0 && (value & 0xff) === 0x3b) {
        keysTyped = true;
        setTimeout(() => emulator.keyboard_send_scancodes(setup.keys), 0);
      }
    }
  }
  for (const p of ports) {
    io.register_read(p, null,
      () => (connected ? read('r', p) & 0xff : 0xff),
      () => (connected ? read('R', p) : 0xffff),
      () => (connected ? (read('R', p) | (read('R', p) << 16)) >>> 0 : 0xffffffff));
    io.register_write(p, null,
      (v) => { if (connected) { watch(p, v, false); put('w', p, v); } },
      (v) => { if (connected) { watch(p, v, true); put('W', p, v); } },
      (v) => { if (connected) { put('W', p, v & 0xffff); put('W', p, v >>> 16); } });
  }
  emulator.run();

  const limitMs = 240000;
  const timer = new Promise((resolve) => setTimeout(resolve, limitMs, 'timeout'));
  const how = await Promise.race([ended, timer]);
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  emulator.stop();
  put('q', 0, 0);
  flush();
  const serverCode = await serverDone;
  fs.closeSync(reqFd);
  fs.closeSync(repFd);
  emulator.destroy && emulator.destroy();

  let got = Buffer.from(com1);
  let before = '', after = '';
  if (doscheck) {
    const text = got.toString('latin1');
    const a = text.indexOf('\r\n/// ODD'), b = text.indexOf('INT 08h = ', a);
    if (a >= 0 && b >= 0) {
      before = text.slice(0, a);
      after = text.slice(b);
      got = Buffer.from(text.slice(a, b), 'latin1');
    }
  }
  const dosLines = Buffer.from(com2).toString('latin1');
  console.log(`case ${which}: ${how === 'timeout' ? 'TIMED OUT' : 'ended'} after ${seconds.toFixed(1)} s of emulation, ` +
              `${accesses} IDE port accesses, exit code ${exitCode}`);
  console.log(`test DOS: ${dosLines.trim().replace(/\n/g, ' | ')}`);
  console.log(`drives: ${serverOut.trim().replace(/\n/g, '\n        ')}`);
  let ok = true;
  if (setup.stopped) {
    // Stopped part way: what it printed up to then, and the mark.
    const text = got.toString('latin1'), want = expected.toString('latin1');
    const head = text.endsWith('^C\r\n') ? text.slice(0, -4) : null;
    if (head === null || !want.startsWith(head)) {
      ok = false;
      console.log(`console text ${JSON.stringify(text.slice(-200))} is not a beginning of fwtool-sim's text and "^C"`);
    } else {
      console.log(`console text: ${head.length} bytes of fwtool-sim's text, then "^C"`);
    }
  } else if (!got.equals(expected)) {
    ok = false;
    let i = 0;
    while (i < got.length && i < expected.length && got[i] === expected[i]) ++i;
    console.log(`console text differs at byte ${i} (got ${got.length} bytes, expected ${expected.length})`);
    console.log(`  got:      ${JSON.stringify(got.subarray(Math.max(0, i - 40), i + 60).toString('latin1'))}`);
    console.log(`  expected: ${JSON.stringify(expected.subarray(Math.max(0, i - 40), i + 60).toString('latin1'))}`);
  } else {
    console.log(`console text: ${got.length} bytes, identical to fwtool-sim --via ide with LF written as CR LF`);
  }
  const wantCode = setup.stopped ? 1 : simCode;
  if (exitCode !== wantCode) { ok = false; console.log(`exit code ${exitCode}, expected ${wantCode}`); }
  if (serverCode !== 0) { ok = false; console.log(`port server ended with ${serverCode}`); }
  if (setup.driveLine && !serverOut.split('\n').some((l) => setup.driveLine.test(l))) {
    ok = false;
    console.log(`no drive line matches ${setup.driveLine}`);
  }
  if (doscheck) {
    console.log(`before:\n  ${before.trim().split('\r\n').join('\n  ')}`);
    console.log(`after:\n  ${after.trim().split('\r\n').join('\n  ')}`);
    const vec = (t) => (t.match(/INT 08h = ([0-9a-f]{4}:[0-9a-f]{4})/) || [])[1];
    const ide = (t) => t.split('\r\n').filter((l) => l.startsWith('IDE '));
    if (!vec(before) || vec(before) !== vec(after)) { ok = false; console.log('INT 08h not restored'); }
    if (!/timer: standard rate/.test(after)) { ok = false; console.log('timer not back at its standard rate'); }
    if (setup.keys && !keysTyped) { ok = false; console.log('no WRITE BUFFER seen: the key was not typed'); }
    if (setup.stopped) {
      const keysAfter = (after.match(/^keys:(.*)\r?$/m) || [])[1];
      if (keysAfter !== ' 1e61') { ok = false; console.log(`keys waiting for DOS afterwards: ${JSON.stringify(keysAfter)}, not the 'a' alone`); }
      else console.log("keys: the 'a' typed before the Ctrl-C still waits for DOS");
    }
    if (setup.afterEnds) {
      if (!ide(before).some((l) => setup.before.test(l))) { ok = false; console.log(`no ${setup.before} before`); }
      if (!/RUN AFTER\.EXE\nEXIT 1\n/.test(dosLines) || !after.includes('^C\r\n') || ide(after).length) {
        ok = false;
        console.log('AFTER.EXE did not find the Ctrl-C waiting');
      }
    } else if (setup.before) {
      if (!ide(before).some((l) => setup.before.test(l)) || !ide(after).some((l) => setup.after.test(l))) {
        ok = false;
        console.log(`the drive does not answer as ${setup.before} before and ${setup.after} after`);
      }
    } else if (JSON.stringify(ide(before)) !== JSON.stringify(ide(after))) {
      ok = false;
      console.log('the IDE positions answer differently afterwards');
    }
  }
  if (/UNSUPPORTED/.test(dosLines)) { ok = false; console.log('the program asked the test DOS for a call it does not serve'); }
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(ok ? 0 : 1);
}

main().catch((e) => { console.error(e); process.exit(2); });
