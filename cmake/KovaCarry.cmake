# Run by kova_carry_module at build time (cmake -P): compresses the built module with zstd and
# writes the source (and, on Windows, the resource script) that carries it, with the module's
# SHA-256 and size as the build measured them.
#   -DMODULE=<built module> -DNAME=<carried name> -DID=<C identifier> -DOUT=<folder>
#   -DLEVEL=<zstd level> -DZSTD=<zstd program> -DWINDOWS=<ON|OFF>
file(SHA256 "${MODULE}" digest)
file(SIZE "${MODULE}" size)
set(packed "${OUT}/${NAME}.zst")
execute_process(COMMAND "${ZSTD}" -q -f "-${LEVEL}" "${MODULE}" -o "${packed}"
                COMMAND_ERROR_IS_FATAL ANY)
if(WINDOWS)
  file(WRITE "${OUT}/${NAME}.rc" "\"kova.native.${NAME}.dll\" RCDATA \"${packed}\"\n")
  set(bytes "nullptr, nullptr")
  set(incbin "")
else()
  set(bytes "kova_carried_${ID}, kova_carried_${ID}_end")
  set(incbin
"__asm__(\".section .rodata\\n.balign 16\\nkova_carried_${ID}:\\n.incbin \\\"${packed}\\\"\\n\"
        \"kova_carried_${ID}_end:\\n.previous\\n\");
extern \"C\" const unsigned char kova_carried_${ID}[];
extern \"C\" const unsigned char kova_carried_${ID}_end[];
")
endif()
file(WRITE "${OUT}/${NAME}.cpp"
"#include \"core/native_libraries.h\"
${incbin}namespace {
const bool kCarried = (kova::core::NativeLibraries::Carry(
    \"${NAME}\", ${bytes}, \"${digest}\", ${size}ULL), true);
}
")
