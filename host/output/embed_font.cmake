# cmake -DINPUT=font.ttf -DOUTPUT=font_data.cpp -P embed_font.cmake
# Writes the font file as a C++ byte array (gaugehost::readout_font_data).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT} at build time.\n"
  "#include \"output/font_data.h\"\n"
  "namespace gaugehost {\n"
  "alignas(4) const unsigned char readout_font_data[] = {\n${bytes}\n};\n"
  "const std::size_t readout_font_size = ${size};\n"
  "}  // namespace gaugehost\n")
