// zbm-make: turns a text map description into a .zbm map file.
#include <fstream>
#include <iostream>
#include <sstream>

#include "MapWriter.h"

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "Usage: zbm-make <description.txt> <output.zbm>" << std::endl;
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input)
    {
        std::cerr << "zbm-make: cannot open " << argv[1] << std::endl;
        return 1;
    }
    std::ostringstream text;
    text << input.rdbuf();

    MapWriter writer(0, 0);
    std::string error;
    if (!MapWriter::fromDescription(text.str(), writer, error))
    {
        std::cerr << "zbm-make: " << argv[1] << ": " << error << std::endl;
        return 1;
    }
    if (!writer.writeFile(argv[2], error))
    {
        std::cerr << "zbm-make: " << error << std::endl;
        return 1;
    }
    std::cout << argv[2] << ": " << writer.width << " x " << writer.height << " tiles, \"" << writer.name << "\""
              << std::endl;
    return 0;
}
