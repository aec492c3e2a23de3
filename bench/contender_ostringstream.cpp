// The C++ contender of the side-by-side script: template 0 of TEMPLATES filled from each row of
// CSV (a header of "&N" names, fields without quotes) through one std::ostringstream, numbers
// fixed at DECIMALS. Usage: contender_ostringstream TEMPLATES CSV DECIMALS OUT
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

// Reads the template once, maps CSV columns to variable numbers, then renders one label per row
// and appends it to the output. A wrong argument count returns 2.
int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The body starts after the line break that ends the "[BEGIN]" line, so the title is left out.
    const size_t begin = text.find('\n', text.find("[BEGIN]")) + 1;
    const std::string body = text.substr(begin, text.find("[END]", begin) - begin);
    std::ifstream csv(argv[2], std::ios::binary);
    std::ofstream out(argv[4], std::ios::binary);
    std::vector<int> columns; // variable of each column
    std::string line, field;
    std::getline(csv, line);
    for (std::istringstream header(line); std::getline(header, field, ',');)
        columns.push_back(std::atoi(field.c_str() + 1));
    std::ostringstream label;
    label.imbue(std::locale::classic());
    label.setf(std::ios::fixed, std::ios::floatfield);
    label.precision(std::atoi(argv[3]));
    while (std::getline(csv, line)) {
        // Fresh for each row, so a short row leaves its remaining variables empty instead of
        // keeping the previous row's.
        std::vector<std::string> vars(51);
        std::vector<bool> number(51, false);
        size_t c = 0;
        for (std::istringstream row(line); std::getline(row, field, ',') && c < columns.size(); ++c) {
            char* end = nullptr;
            std::strtod(field.c_str(), &end);
            // Counts as a number when strtod consumes the whole field: "12.5" does, "12 kg" stays
            // text.
            number[columns[c]] = !field.empty() && *end == '\0';
            vars[columns[c]] = field;
        }
        // Empties the text but keeps the locale, fixed notation and precision set before the loop.
        label.str("");
        for (size_t i = 0; i < body.size(); ++i) {
            if (body[i] != '&' || i + 1 >= body.size() || !std::isdigit(body[i + 1])) {
                label << body[i];
                continue;
            }
            // Takes at most two digits: "&123" is tag 12 followed by a literal "3".
            size_t digits = i + 2 < body.size() && std::isdigit(body[i + 2]) ? 2 : 1;
            const int tag = std::atoi(body.substr(i + 1, digits).c_str());
            // With 3 decimals, "12.5" prints as 12.500, while text is copied unchanged. A tag
            // above 50 prints nothing.
            if (tag < 51 && number[tag])
                label << std::strtod(vars[tag].c_str(), nullptr);
            else if (tag < 51)
                label << vars[tag];
            // Skips the digits; the loop's own increment steps past the "&".
            i += digits;
        }
        out << label.str();
    }
    return 0;
}
