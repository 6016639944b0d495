// SPDX-License-Identifier: MIT
// Links one library whole with only the libraries below it: the link fails when the library needs a
// symbol that only a layer above it defines. It does nothing when run.
int main() { return 0; }
