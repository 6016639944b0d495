// SPDX-License-Identifier: MIT
#include "win/discovery.h"

#include <cstdio>
#include <cstring>

#include "command/cmdapi.h"
#include "command/probe.h"
#include "win/aspi.h"
#include "win/passthrough.h"
#include "win/startup.h"

namespace win {

DrvId drvid[kMaxTargets];
uint8_t gMcnCnt;
char gMcnDrv[kMaxMcn];
Handle gMcnHandle[kMaxMcn];

namespace {

bool Usable(Handle h) { return h != nullptr && h != kInvalidHandle; }

// One media-change-notification request: TRUE suspends the notifications, FALSE lets them go again.
int McnControl(Handle h, bool suspend) {
    uint8_t flag = suspend ? 1 : 0;
    Dword got = 0;
    return W32().DeviceIoControl(h, kIoctlStorageMcnControl, &flag, 1, nullptr, 0, &got);
}

// A drive letter that opened: probed through the pass-through with the handle open.
class LetterCandidate final : public Candidate {
public:
    explicit LetterCandidate(char letter) : letter_(letter) {}
    int Inquire(uint8_t* inq) override { return InqSpti(inq); }
    bool Admit(const uint8_t* inq) override {
        // Write-once and CD/DVD devices (qualifier 0) get their notifications suspended.
        if ((inq[0] == 0x04 || inq[0] == 0x05) && gMcnCnt < kMaxMcn) {
            gMcnDrv[gMcnCnt] = letter_;
            StartMcnCtrl();
            ++gMcnCnt;
        }
        return true;
    }
    int ReadSignature(uint8_t* info) override { return RdSigSpti(info); }
    void Record(int index, int) override { drvid[index].letter = letter_; }

private:
    char letter_;
};

// A target of an ASPI host adapter, logical unit 0.
class AspiCandidate final : public Candidate {
public:
    AspiCandidate(int ha, int target) : ha_(ha), target_(target) {}
    int Inquire(uint8_t* inq) override { return InqAspi(ha_, target_, inq); }
    int ReadSignature(uint8_t* info) override { return RdSigAspi(ha_, target_, info); }
    void Record(int index, int) override {
        drvid[index].ha = ha_;
        drvid[index].target = target_;
    }

private:
    int ha_, target_;
};

int EnumPassThrough() {
    gMcnCnt = 0;
    int j = 0;
    // A: and B: are floppy drives and C: the system disk: never touched.
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        if (OpenDrv(letter) != 0) continue;
        LetterCandidate candidate(letter);
        ProbeCandidate(candidate, pBuff, &j, kMaxTargets);
        CloseDrv();
    }
    return j;
}

int EnumAspi() {
    int j = 0;
    if (gHaCnt == 0) return 0;
    for (int i = 0; i < gHaCnt; ++i) {
        int last;
        if (memcmp(gHaName[i], "ESDI_506", 8) == 0) {
            last = 1;  // the Windows 9x IDE port driver: master and slave
        } else if (memcmp(gHaName[i], "intelata", 8) == 0) {
            gIntel = 1;
            last = 1;
        } else {
            // With the Intel driver in charge of the IDE channels, other adapters hold no drive of ours.
            if (gIntel != 0) continue;
            last = 6;
        }
        for (int t = 0; t <= last; ++t) {
            AspiCandidate candidate(i, t);
            ProbeCandidate(candidate, pBuff, &j, kMaxTargets);
        }
    }
    return j;
}

}  // namespace

int EnumDeviceWin() {
    memset(drvid, 0, sizeof drvid);
    int n = 0;
    if (CmdApiReady()) n = gIf == 1 ? EnumAspi() : EnumPassThrough();
    gDevn = n;
    return n;
}

int StartMcnCtrl() {
    if (gIf == 1) return 0;
    char path[8];
    snprintf(path, sizeof path, "\\\\.\\%c:", gMcnDrv[gMcnCnt]);
    // No access rights: the request is refused on a handle opened for reading or writing.
    Handle h = W32().CreateFileA(path, 0, kFileShareRead | kFileShareWrite, kOpenExisting, 0);
    gMcnHandle[gMcnCnt] = Usable(h) ? h : nullptr;
    if (!Usable(h)) return 0;
    return McnControl(h, true);
}

int EndMcnCtrl(int i) {
    if (gIf == 1 || i < 0 || i >= kMaxMcn || !Usable(gMcnHandle[i])) return 0;
    // The handle stays open: it goes with the process.
    return McnControl(gMcnHandle[i], false);
}

void ResetDiscoveryState() {
    memset(drvid, 0, sizeof drvid);
    gMcnCnt = 0;
    memset(gMcnDrv, 0, sizeof gMcnDrv);
    for (Handle& h : gMcnHandle) h = nullptr;
}

}  // namespace win
