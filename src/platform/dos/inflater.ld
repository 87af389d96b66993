/* The MS-DOS program's inflater (dos_inflater.h), linked by itself into
   an image that the program carries: the head (inflater_head), then the
   code, at offset 0 of the inflater's code segment, where it runs; then,
   from the next paragraph on, the first contents of its data segment: 16
   bytes that no object takes, so that none has the null pointer's
   address, the constants and the data. .bss and the stack follow them in
   the data segment, which the program asks of DOS and fills. Linked as an
   ELF file, both segments at address 0, and made a flat file by
   llvm-objcopy, in the order of the load addresses (AT) given here. */
ENTRY(inflater_entry)

/* zlib's inflate takes some 400 bytes of stack. */
_stack_room = 2048;

SECTIONS
{
    .text 0 : AT(0) {
        SHORT(inflater_entry)
        SHORT(_data_image / 16)
        SHORT(_data_bytes)
        SHORT(_stack_bottom)
        SHORT(_stack_top)
        SHORT(the_call)
        *(.text.start)
        *(.text .text.*)
    }
    _data_image = ALIGN(SIZEOF(.text), 16);

    .rodata 0 : AT(_data_image) {
        LONG(0) LONG(0) LONG(0) LONG(0)
        *(.rodata .rodata.*)
    }
    .data : {
        *(.data .data.*)
    }
    /* The inflater runs no initializers: there must be none. */
    .init_array : {
        KEEP(*(.init_array .init_array.*))
    }
    _data_bytes = .;
    .bss (NOLOAD) : {
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        _stack_bottom = .;
        . += _stack_room;
        _stack_top = .;
    }

    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.llvm_addrsig) }
}
ASSERT(SIZEOF(.init_array) == 0, "the inflater has initializers, which nothing runs")
ASSERT(_stack_top <= 0xFFF0, "the inflater's data segment is larger than 64 KiB")
