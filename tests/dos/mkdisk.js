// SPDX-License-Identifier: MIT
// Builds the boot floppy of the test machines' DOS: boot sector, loader, directory, files.
// usage: node mkdisk.js OUT.img boot.bin loader.bin FILE...   (a file may be given as NAME=PATH)
'use strict';
const fs = require('fs');
const path = require('path');

function build(out, bootPath, loaderPath, files) {
  const size = 2949120;  // 2.88 MB: 80 cylinders, 2 heads, 36 sectors
  const disk = Buffer.alloc(size);
  const boot = fs.readFileSync(bootPath);
  const loader = fs.readFileSync(loaderPath);
  if (boot.length !== 512) throw new Error('boot sector must be 512 bytes');
  boot.copy(disk, 0);
  const loaderSectors = Math.ceil(loader.length / 512);
  disk.writeUInt16LE(loaderSectors, 0x1f0);
  loader.copy(disk, 512);
  const dirLba = 1 + loaderSectors;
  const dir = disk.subarray(dirLba * 512, dirLba * 512 + 512);
  dir.write('TDOSDIR', 0, 'latin1');
  let lba = dirLba + 1;
  files.forEach((arg, i) => {
    if (i >= 20) throw new Error('at most 20 files');
    const eq = arg.indexOf('=');
    const name = eq > 0 ? arg.slice(0, eq) : path.basename(arg);
    const file = fs.readFileSync(eq > 0 ? arg.slice(eq + 1) : arg);
    if ((lba * 512) + file.length > size) throw new Error('disk full');
    const e = 8 + 24 * i;
    dir.write(name.toUpperCase().slice(0, 15), e, 'latin1');
    dir.writeUInt32LE(lba, e + 16);
    dir.writeUInt32LE(file.length, e + 20);
    file.copy(disk, lba * 512);
    lba += Math.ceil(file.length / 512);
  });
  fs.writeFileSync(out, disk);
}

module.exports = { build };
if (require.main === module) {
  const [out, boot, loader, ...files] = process.argv.slice(2);
  build(out, boot, loader, files);
}
