# pb_bytes_array(<file> <name> <out-var>): a C++ definition "static const unsigned char <name>[]"
# holding the bytes of <file>, and <name>_size.
function(pb_bytes_array file name out)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Line breaks every 16 bytes keep the generated file readable for compilers and people.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
  set(${out} "alignas(8) static const unsigned char ${name}[${size} + 1] = {\n  ${bytes}0x00};\nstatic constexpr std::size_t ${name}_size = ${size};\n" PARENT_SCOPE)
endfunction()
