# cmake -DFILES="name=path|name=path..." -DOUTPUT=embedded_files.cpp -P embed_files.cmake
# Writes each file as a byte array and an EmbeddedFile gaugehost::embedded_NAME (embedded.h).
string(REPLACE "|" ";" files "${FILES}")
set(body "")
foreach(entry ${files})
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  string(APPEND body
    "// ${path}\n"
    "static const unsigned char ${name}_data[] = {\n${bytes}0};\n"
    "const EmbeddedFile embedded_${name} = {${name}_data, ${size}};\n\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time by embed_files.cmake.\n"
  "#include \"commands/embedded.h\"\n"
  "namespace gaugehost {\n\n${body}}  // namespace gaugehost\n")
# Rewritten only when it changes, so an unchanged asset rebuilds nothing.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
