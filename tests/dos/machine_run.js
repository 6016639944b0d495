// SPDX-License-Identifier: MIT
// FWTOOL.EXE on x86 emulators with their own ATAPI drives: QEMU (which does not check real-mode segment
// limits) and Bochs (which does), each booted from a floppy with the test DOS, an empty ATAPI CD/DVD drive
// of the emulator's own at the secondary master. The test DOS runs BEFORE.EXE (DOSCHECK), FWTOOL.EXE and
// AFTER.EXE (DOSCHECK again). What must hold:
// - FWTOOL.EXE identifies the emulator's drive as no target: the console text is fwtool-sim's no-target
//   text of the real-mode rules (LF written as CR LF), exit code 1;
// - afterwards INT 08h holds the vector it held before, the timer runs at its standard rate in the mode it
//   was found in (the 8254's read-back), IRQ 0's mask bit is as it was, and every IDE
//   position answers INQUIRY as it did before (the drive is still answering);
// - DOSCHECK's flat access past 64 KiB after it took the segment limits away works: on Bochs through at
//   least one limit fault cured by the general-protection handler of the DOS runtime, on QEMU without one;
// - QEMU only (its trace events count the IDE register accesses): the accesses other than the
//   alternate-status polls are few (the polls themselves end with the scan's deadlines).
//
// qemu-break: the same on QEMU, with Ctrl-Break pressed (QEMU's monitor: sendkey ctrl-pause) while
// FWTOOL.EXE scans the positions: it must end at once through its restoring exit, with "^C" after the
// banner and exit code 1, and AFTER.EXE must find the vector and the timer rate as before.
//
// qemu-tickhook, bochs-tickhook: the same with TICKHOOK.EXE resident first, an INT 08h hook that, called
// by FWTOOL.EXE's tick handler, acknowledges the controller early and lets interrupts in before it
// returns: ticks come in while FWTOOL.EXE's handler is still running; the run must go as without it, the
// hook must have had interrupts on, and FWTOOL.EXE must have kept those ticks for itself (none came down
// to the hook), counted into its division of the BIOS's ticks.
//
// Every case but the masked timer line's: the BIOS time of day must have kept time with the real-time
// clock (which no program here touches) from DOSCHECK.EXE's first look to its second: DOSCHECK.EXE reads both when the RTC's second
// changes; the BIOS's ticks over that many seconds, at 18.2065 a second, may be off by one tick a
// second and two for the readings (on QEMU only ahead: see clockBehindIsHosts).
//
// qemu-rate4x, bochs-rate4x: RATE4X.EXE resident first runs the timer at four times the standard rate
// (divisor 16384) and hands every fourth tick to the BIOS: FWTOOL.EXE must leave that rate as found
// (DOSCHECK.EXE's largest count within 1% of what it was before), and the BIOS clock must keep time.
//
// qemu-key-ctrl-c: a key ('a') and then Ctrl-C typed while FWTOOL.EXE scans: the Ctrl-C behind the key
// must end the program as one at the head does ("^C", exit code 1), and the 'a' must still wait for DOS
// when AFTER.EXE looks.
//
// qemu-irq0-masked, bochs-irq0-masked: IRQ0MASK.EXE masks the timer line first (and opens it at the end):
// FWTOOL.EXE opens it for its run and must leave it masked as it found it.
//
// qemu-ctrl-c: the same with Ctrl-C (sendkey ctrl-c): "^C" is the test DOS's echo.
//
// usage: node machine_run.js qemu|bochs|qemu-break|qemu-ctrl-c|qemu-key-ctrl-c|qemu-tickhook|bochs-tickhook|
//                            qemu-irq0-masked|bochs-irq0-masked|qemu-rate4x|bochs-rate4x
// Environment: FWTOOL_EXE, DOSCHECK_EXE, TICKHOOK_EXE, IRQ0MASK_EXE, RATE4X_EXE, MINIDOS_BOOT, MINIDOS_LOADER,
// FWTOOL_SIM (set by CTest).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawn } = require('child_process');
const mkdisk = require('./mkdisk.js');

function env(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
}

const MACHINES = {
  qemu: {
    drive: /^IDE 2: QEMU {5}QEMU DVD-ROM {5}/,
    // QEMU does not check real-mode segment limits: nothing faults, the access just works.
    limits: /^limits: flat access at [0-9a-f]+ ok, 0 limit faults cured$/,
    // QEMU's timer runs on the host's clock: on a loaded host the guest does not take every 1 kHz tick
    // and the BIOS clock falls behind. Only a clock that runs ahead (the BIOS handed ticks of its own)
    // is FWTOOL.EXE's fault here.
    clockBehindIsHosts: true,
    start(work, disk, monitor) {
      return spawn('qemu-system-i386', [
        ...(monitor ? ['-monitor', 'stdio'] : []),
        '-m', '4', '-display', 'none', '-no-reboot', '-boot', 'a',
        '-drive', `file=${disk},format=raw,if=floppy`,
        '-drive', 'if=ide,index=2,media=cdrom',
        '-serial', `file:${path.join(work, 'com1.txt')}`, '-serial', `file:${path.join(work, 'com2.txt')}`,
        // (the alternate-status polls, millions of them while empty positions run out their deadline, are
        // not traced)
        '-trace', 'ide_ioport_*', '-trace', 'ide_data_*', '-D', path.join(work, 'trace.log'),
      ], { stdio: [monitor ? 'pipe' : 'ignore', 'ignore', 'ignore'], detached: true });
    },
  },
  bochs: {
    drive: /^IDE 2: BOCHS {3}/,
    // Bochs checks them: the access faults once and FWTOOL.EXE's general-protection handler cures it.
    limits: /^limits: flat access at [0-9a-f]+ ok, [1-9]\d* limit faults cured$/,
    start(work, disk) {
      const rc = path.join(work, 'bochsrc');
      fs.writeFileSync(rc, [
        'megs: 16',
        'romimage: file=/usr/share/bochs/BIOS-bochs-latest',
        'vgaromimage: file=/usr/share/vgabios/vgabios.bin',
        `floppya: type=2_88, 2_88=${disk}, status=inserted`,
        'boot: floppy',
        'ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14',
        'ata1: enabled=1, ioaddr1=0x170, ioaddr2=0x370, irq=15',
        'ata1-master: type=cdrom, path=/dev/null, status=ejected',
        `com1: enabled=1, mode=file, dev=${path.join(work, 'com1.txt')}`,
        `com2: enabled=1, mode=file, dev=${path.join(work, 'com2.txt')}`,
        'display_library: term',
        `log: ${path.join(work, 'bochs.log')}`,
        'panic: action=fatal', 'error: action=report', 'info: action=ignore',
        'clock: sync=none, time0=local', '',
      ].join('\n'));
      const cmds = path.join(work, 'debugger.rc');
      fs.writeFileSync(cmds, 'c\n');
      // Debian's Bochs has the debugger built in (continue at once) and its text display needs a terminal.
      return spawn('script', ['-qc', `bochs -q -f ${rc} -rc ${cmds}`, '/dev/null'],
                   { stdio: ['ignore', 'ignore', 'ignore'], detached: true, cwd: work });
    },
  },
};

// Channel 0's mode and control bits (the read-back) and the IRQ 0 mask bit, as DOSCHECK.EXE saw them.
function modeAndMask(text) {
  const m = text.match(/^timer: channel 0 mode (\d), control bits ([0-9a-f]{2}) \(read-back [0-9a-f]{2}\), IRQ 0 (\w+)\r?$/m);
  return m ? `mode ${m[1]} control ${m[2]} IRQ 0 ${m[3]}` : null;
}

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

async function main() {
  const which = process.argv[2];
  // QEMU's monitor presses the key: Ctrl-Break reaches the program through INT 1Bh, Ctrl-C waits in the
  // BIOS keyboard buffer until DOS is asked (the test DOS echoes "^C" and raises INT 23h).
  const keys = { 'qemu-break': ['ctrl-pause'], 'qemu-ctrl-c': ['ctrl-c'], 'qemu-key-ctrl-c': ['a', 'ctrl-c'] }[which];
  const pressBreak = keys !== undefined, key = keys && keys.join(' then ');
  const tickHook = /-tickhook$/.test(which), irq0Masked = /-irq0-masked$/.test(which), rate4x = /-rate4x$/.test(which);
  const machine = MACHINES[pressBreak ? 'qemu' : which.replace(/-(tickhook|irq0-masked|rate4x)$/, '')];
  if (!machine) throw new Error(`unknown machine ${which}`);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), `fwdos-${which}-`));
  let sim;
  try {
    sim = execFileSync(env('FWTOOL_SIM'), ['--via', 'ide', '--drives', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    sim = e.stdout;
  }
  let noTarget = sim.toString('latin1').replace(/\n/g, '\r\n');
  // Stopped during the scan: the banner, then the break mark.
  if (pressBreak) noTarget = noTarget.slice(0, noTarget.indexOf('\r\n\r\n') + 2) + '^C\r\n';
  const disk = path.join(work, 'boot.img');
  const programs = [`BEFORE.EXE=${env('DOSCHECK_EXE')}`, `FWTOOL.EXE=${env('FWTOOL_EXE')}`, `AFTER.EXE=${env('DOSCHECK_EXE')}`];
  // The hook goes resident first; run again after FWTOOL.EXE it tells what it saw.
  if (tickHook) programs.splice(2, 0, `HOOKSTAT.EXE=${env('TICKHOOK_EXE')}`), programs.unshift(`TICKHOOK.EXE=${env('TICKHOOK_EXE')}`);
  // The timer line masked before the programs run, opened again at the end.
  if (irq0Masked) programs.unshift(`MASK.EXE=${env('IRQ0MASK_EXE')}`), programs.push(`UNMASK.EXE=${env('IRQ0MASK_EXE')}`);
  // The fast rate set first; run again at the end it tells its counts.
  if (rate4x) programs.unshift(`RATE4X.EXE=${env('RATE4X_EXE')}`), programs.push(`RATESTAT.EXE=${env('RATE4X_EXE')}`);
  mkdisk.build(disk, env('MINIDOS_BOOT'), env('MINIDOS_LOADER'), programs);
  const t0 = Date.now();
  const child = machine.start(work, disk, pressBreak);
  const com2 = path.join(work, 'com2.txt');
  let dos = '';
  let pressedAt = null;
  while (Date.now() - t0 < 240000) {
    await sleep(100);
    dos = fs.existsSync(com2) ? fs.readFileSync(com2, 'latin1') : '';
    if (pressBreak && pressedAt === null && dos.includes('RUN FWTOOL.EXE\n')) {
      // The scan takes the 1000-tick deadline at each empty position: well over a second.
      await sleep(700);
      for (const k of keys) {
        child.stdin.write(`sendkey ${k}\n`);
        await sleep(100);
      }
      pressedAt = Date.now();
    }
    if (dos.includes('DONE\n') || /UNSUPPORTED|ERROR|NOT AN|TOO BIG/.test(dos)) break;
  }
  const seconds = (Date.now() - t0) / 1000;
  try { process.kill(-child.pid, 'SIGTERM'); } catch (e) { /* gone */ }
  await sleep(300);
  let out = fs.existsSync(path.join(work, 'com1.txt')) ? fs.readFileSync(path.join(work, 'com1.txt'), 'latin1') : '';

  let ok = true;
  const fail = (why) => { ok = false; console.log(`FAIL: ${why}`); };
  console.log(`${which}: ${dos.includes('DONE') ? 'ran' : 'did not finish'} in ${seconds.toFixed(1)} s; test DOS: ${dos.trim().replace(/\n/g, ' | ')}`);
  const exits = [...dos.matchAll(/RUN (\S+)\n(EXIT|KEEP) (\d+)\n/g)].map((m) => [m[1], `${m[2]} ${m[3]}`]);
  const want = [['BEFORE.EXE', 'EXIT 0'], ['FWTOOL.EXE', 'EXIT 1'], ['AFTER.EXE', 'EXIT 0']];
  if (tickHook) want.splice(2, 0, ['HOOKSTAT.EXE', 'EXIT 0']), want.unshift(['TICKHOOK.EXE', 'KEEP 0']);
  if (irq0Masked) want.unshift(['MASK.EXE', 'EXIT 0']), want.push(['UNMASK.EXE', 'EXIT 0']);
  if (rate4x) want.unshift(['RATE4X.EXE', 'KEEP 0']), want.push(['RATESTAT.EXE', 'EXIT 0']);
  if (JSON.stringify(exits) !== JSON.stringify(want)) fail(`programs and exit codes ${JSON.stringify(exits)}`);
  let hookLines = [];
  if (tickHook) {
    // The hook's own lines come out of the console text before it is compared.
    hookLines = out.match(/tick hook[^\r]*\r\n/g) || [];
    for (const l of hookLines) out = out.replace(l, '');
    console.log(hookLines.map((l) => l.trim()).join('\n'));
    const seen = (hookLines[1] || '').match(/^tick hook: (\d+) slow parts with interrupts on, (\d+) nested ticks/);
    if (hookLines[0] !== 'tick hook installed\r\n' || !seen) fail('the tick hook did not install and report');
    // FWTOOL.EXE passed ticks on to it with interrupts off; the ticks that came while the hook had them
    // on were FWTOOL.EXE's to count, not the hook's (nor the BIOS's behind it).
    else if (Number(seen[1]) === 0) fail('the hook never had interrupts on');
    else if (Number(seen[2]) !== 0) fail(`${seen[2]} ticks came down to the hook while it had interrupts on`);
  }
  if (rate4x) {
    const lines = out.match(/rate4x[^\r]*\r\n/g) || [];
    for (const l of lines) out = out.replace(l, '');
    console.log(lines.map((l) => l.trim()).join('\n'));
    if (lines[0] !== 'rate4x installed\r\n' || !/^rate4x: \d+ ticks, \d+ handed on/.test(lines[1] || '')) fail('RATE4X.EXE did not install and report');
  }
  if (irq0Masked) {
    const lines = out.match(/IRQ 0 (masked|open) now\r\n/g) || [];
    for (const l of lines) out = out.replace(l, '');
    if (JSON.stringify(lines) !== JSON.stringify(['IRQ 0 masked now\r\n', 'IRQ 0 open now\r\n'])) fail(`IRQ0MASK.EXE said ${JSON.stringify(lines)}`);
  }
  const parts = out.split(/(?=INT 08h = )/);
  const before = parts[0] || '';
  const rest = parts.slice(1).join('');
  const fwStart = before.length ? before.indexOf('\r\n/// ODD') : -1;
  const checkBefore = fwStart >= 0 ? before.slice(0, fwStart) : before;
  const fwText = fwStart >= 0 ? before.slice(fwStart) : '';
  const checkAfter = rest;
  console.log(`before:\n  ${checkBefore.trim().split('\r\n').join('\n  ')}`);
  console.log(`after:\n  ${checkAfter.trim().split('\r\n').join('\n  ')}`);
  if (which === 'qemu-key-ctrl-c') {
    const keysAfter = (checkAfter.match(/^keys:(.*)\r?$/m) || [])[1];
    // 'a': scan code 1Eh, character 61h; nothing else (the Ctrl-C is gone).
    if (keysAfter !== ' 1e61') fail(`the keys waiting for DOS afterwards: ${JSON.stringify(keysAfter)}, not the 'a' alone`);
    else console.log("keys: the 'a' typed before the Ctrl-C still waits for DOS");
  }
  if (fwText !== noTarget) fail(`FWTOOL.EXE printed ${JSON.stringify(fwText)}, expected ${JSON.stringify(noTarget)}`);
  else if (pressBreak) console.log(`FWTOOL.EXE: stopped by ${key} during the scan, through its restoring exit`);
  else console.log('FWTOOL.EXE: the no-target text, byte for byte; the drive was identified as no target');
  const vec = (t) => (t.match(/INT 08h = ([0-9a-f]{4}:[0-9a-f]{4})/) || [])[1];
  if (!vec(checkBefore) || vec(checkBefore) !== vec(checkAfter)) fail('INT 08h not restored');
  const largest = (t) => Number((t.match(/^timer: \w+ rate \(largest count (\d+)/m) || [])[1]);
  if (rate4x) {
    // RATE4X.EXE's divisor 16384 (a count of 16383 at most, read a moment after the reload).
    const was = largest(checkBefore), now = largest(checkAfter);
    if (!(was > 15000 && was <= 16384)) fail(`DOSCHECK.EXE found the largest count ${was} before, not the fast rate`);
    else if (!(Math.abs(now - was) <= was / 100)) fail(`the timer's largest count was ${was} before and ${now} after: not the rate found`);
    else console.log(`timer: the fast rate as found (largest count ${was} before, ${now} after)`);
  } else if (!/timer: standard rate/.test(checkAfter)) fail('timer not back at its standard rate');
  // The BIOS time of day against the real-time clock, from the first look to the second.
  const clock = (t) => (m => m && [Number(m[1]), Number(m[2])])(t.match(/^clock: BIOS ticks (\d+) at RTC second (\d+)\r?$/m));
  const c0 = clock(checkBefore), c1 = clock(checkAfter);
  if (irq0Masked) console.log('clock: not compared (the BIOS clock stands while IRQ 0 is masked)');
  else if (!c0 || !c1) fail('DOSCHECK.EXE did not read the clocks');
  else {
    const secs = (c1[1] - c0[1] + 86400) % 86400, ticks = c1[0] - c0[0], expect = secs * 1193182 / 65536;
    const off = ticks - expect;
    console.log(`clock: ${ticks} BIOS ticks in ${secs} s of the real-time clock (${expect.toFixed(1)} expected, off by ${off.toFixed(1)})`);
    if (off > secs + 2 || (off < -(secs + 2) && !machine.clockBehindIsHosts))
      fail(`the BIOS clock is off by ${off.toFixed(1)} ticks after ${secs} s`);
    else if (off < -(secs + 2)) console.log('clock: behind, as QEMU falls behind on a loaded host (not counted)');
  }
  const found = modeAndMask(checkBefore);
  if (irq0Masked && !/IRQ 0 masked$/.test(found || '')) fail(`DOSCHECK.EXE found ${found}, not IRQ 0 masked`);
  if (!found || found !== modeAndMask(checkAfter)) fail(`channel 0 mode and IRQ 0 mask ${found} before, ${modeAndMask(checkAfter)} after`);
  const ideLines = (t) => t.split('\r\n').filter((l) => l.startsWith('IDE '));
  if (!ideLines(checkBefore).some((l) => machine.drive.test(l))) fail(`no ${machine.drive} before the run`);
  if (!checkBefore.split('\r\n').some((l) => machine.limits.test(l))) fail(`no line matches ${machine.limits}`);
  if (JSON.stringify(ideLines(checkBefore)) !== JSON.stringify(ideLines(checkAfter))) fail('the IDE positions answer differently afterwards');
  const trace = path.join(work, 'trace.log');
  if (fs.existsSync(trace)) {
    const counts = {};
    for (const line of fs.readFileSync(trace, 'latin1').split('\n')) {
      const k = line.split(' ')[0];
      if (k) counts[k] = (counts[k] || 0) + 1;
    }
    const others = Object.values(counts).reduce((a, v) => a + v, 0);
    console.log(`IDE register accesses of the three programs (alternate-status polls aside): ${others} ` +
                `(${Object.entries(counts).map(([k, v]) => `${k} ${v}`).join(', ')})`);
    if (others > 5000) fail('more register traffic than three scans of four positions need');
  }
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(ok ? 0 : 1);
}

main().catch((e) => { console.error(e); process.exit(2); });
