// SPDX-License-Identifier: MIT
// The size of an image file in the Windows build: 64 bits, told before a byte is read (the C library's
// long is 32 bits here, so a seek-and-tell size would be the size modulo 4 GiB).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/definition.h"
#include "base/files.h"
#include "dvdrw/image.h"
#include "emu/rw_image.h"
#include "win_fixture.h"

namespace wintest {
namespace {

namespace fs = std::filesystem;

class ImageFileSize : public WinFixture {
protected:
    fs::path dir_, cwd_;
    void SetUp() override {
        WinFixture::SetUp();
        dir_ = fs::temp_directory_path() / "fwwin-image-size";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        cwd_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(cwd_);
        fs::remove_all(dir_);
        WinFixture::TearDown();
    }
    // A valid image of the entry's size, then grown to size bytes (sparse: only the last byte is written).
    void WriteImage(uint64_t size) {
        std::vector<uint8_t> image = emu::MakeRwImage(emu::RwImageFields{});
        FILE* f = fopen("A0814001.122", "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(image.data(), 1, image.size(), f), image.size());
        if (size > image.size()) {
            ASSERT_EQ(_fseeki64(f, static_cast<__int64>(size - 1), SEEK_SET), 0);
            ASSERT_EQ(fputc(0, f), 0);
        }
        fclose(f);
    }
};

TEST_F(ImageFileSize, FourGiBPlusTwoMiBIsNotATwoMiBImage) {
    const uint64_t big = (uint64_t{4} << 30) + 0x200000;
    WriteImage(big);
    uint64_t size = 0;
    FILE* f = OpenImageFile("A0814001.122", &size);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(size, big);
    ASSERT_EQ(Init(), 0);
    SelDefEntry(0);  // the built-in entry names the file
    EXPECT_EQ(LoadBinToBuf(1), -1);
    EXPECT_NE(Console().find("Selected file is illegal fw file."), std::string::npos) << Console();
    // The image alone, as a check that the refusal is the size's.
    WriteImage(0x200000);
    EXPECT_EQ(LoadBinToBuf(1), 0) << Console();
}

}  // namespace
}  // namespace wintest
