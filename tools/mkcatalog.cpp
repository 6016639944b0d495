// SPDX-License-Identifier: MIT
// Turns the readable UTF-8 Japanese texts into code page 932 byte strings for the program.
//
// Input: one row per line, "<key><TAB><text>", where key is a message id (0..100) or a name, and text uses
// the escapes \r \n \" \\ . Lines starting with '#' and empty lines are skipped.
// Output: a C++ fragment with kJaMessages[101] (nullptr where a row is absent) and one kJa_<name> per name.
#include <iconv.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::string Unescape(const std::string& s, int line) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size()) {
            std::cerr << "line " << line << ": dangling backslash\n";
            std::exit(1);
        }
        switch (s[i]) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            default:
                std::cerr << "line " << line << ": unknown escape \\" << s[i] << "\n";
                std::exit(1);
        }
    }
    return out;
}

std::string ToCp932(const std::string& utf8, int line) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::perror("iconv_open CP932");
        std::exit(1);
    }
    std::string in = utf8;
    std::string out(in.size() * 2 + 16, '\0');
    char* ip = in.data();
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
        std::cerr << "line " << line << ": text cannot be written in code page 932\n";
        std::exit(1);
    }
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// Octal escapes always take three digits, so a following character can never extend them.
std::string CLiteral(const std::string& bytes) {
    std::string s = "\"";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            s += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            s += buf;
        }
    }
    return s + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: mkcatalog INPUT.txt OUTPUT.inc\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "cannot open " << argv[1] << "\n";
        return 1;
    }
    std::map<int, std::string> rows;
    std::map<std::string, std::string> named;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) {
            std::cerr << argv[1] << ":" << n << ": expected <key><TAB><text>\n";
            return 1;
        }
        std::string key = line.substr(0, tab);
        std::string text = ToCp932(Unescape(line.substr(tab + 1), n), n);
        if (std::isdigit(static_cast<unsigned char>(key[0]))) {
            int id = std::atoi(key.c_str());
            if (id < 0 || id > 100 || rows.count(id)) {
                std::cerr << argv[1] << ":" << n << ": bad or repeated id " << key << "\n";
                return 1;
            }
            rows[id] = text;
        } else {
            named[key] = text;
        }
    }
    std::ostringstream o;
    o << "// Generated from messages_ja.txt by mkcatalog. Code page 932 bytes.\n";
    o << "static const char* const kJaMessages[101] = {\n";
    for (int id = 0; id <= 100; ++id) {
        auto it = rows.find(id);
        o << "    /* " << id << " */ " << (it == rows.end() ? "nullptr" : CLiteral(it->second)) << ",\n";
    }
    o << "};\n";
    for (auto& [k, v] : named) o << "static const char kJa_" << k << "[] = " << CLiteral(v) << ";\n";
    std::ofstream out(argv[2], std::ios::binary);
    out << o.str();
    return out ? 0 : 1;
}
