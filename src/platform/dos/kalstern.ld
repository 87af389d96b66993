/* KALSTERN.EXE for MS-DOS: an MZ header in front of an image of two
   segments and the inflater. DOS loads the image right after the program
   segment prefix (PSP). The code lies at offset 0 of the image's first
   paragraph, where CS points; the inflater's code and the first contents
   of its data segment follow (src/platform/dos/inflater.ld); then the
   data segment, where DS, ES and SS point: 16 bytes that no object takes,
   so that none has the null pointer's address, the constants, the data,
   .bss, and the stack up to the top of its 64 KiB. The image is linked as
   an ELF file, both segments at address 0, and made a flat file by
   llvm-objcopy, in the order of the load addresses (AT) given here. */
ENTRY(_start)

SECTIONS
{
    .header 0 : AT(0) {
        SHORT(0x5A4D)                                   /* "MZ" */
        SHORT(_file_bytes % 512)                        /* bytes in the last page */
        SHORT((_file_bytes + 511) / 512)                /* pages in the file */
        SHORT(0)                                        /* relocations */
        SHORT(_header_bytes / 16)                       /* header paragraphs */
        SHORT(_extra_paragraphs)                        /* least extra paragraphs */
        SHORT(_extra_paragraphs)                        /* most: no more, for function 48h */
        SHORT(_data_paragraph)                          /* SS, from the image */
        SHORT(0xFFFE)                                   /* SP: the top of the data segment */
        SHORT(0)                                        /* checksum */
        SHORT(_start)                                   /* IP */
        SHORT(0)                                        /* CS, from the image */
        SHORT(0x1C)                                     /* relocation table */
        SHORT(0)                                        /* overlay */
        LONG(0)
    }
    _header_bytes = 32;

    /* The code segment. */
    .text 0 : AT(_header_bytes) {
        *(.text.start)
        *(.text .text.*)
    }

    /* The inflater, as the program carries it: its code runs where it
       lies, in a segment of its own; its data is copied out. */
    .inflater ALIGN(16) : {
        KEEP(*(.inflater))
    }
    _inflater_paragraph = ADDR(.inflater) / 16;

    /* The data segment. */
    _data_paragraph = ALIGN(ADDR(.inflater) + SIZEOF(.inflater), 16) / 16;
    .rodata 0 : AT(_header_bytes + _data_paragraph * 16) {
        LONG(0) LONG(0) LONG(0) LONG(0)
        *(.rodata .rodata.*)
    }
    .data : {
        *(.data .data.*)
    }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array))
        __init_array_end = .;
    }
    _image_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    _file_bytes = _header_bytes + _data_paragraph * 16 + _image_end;
    /* Enough paragraphs after the image for the data segment's 64 KiB. */
    _extra_paragraphs = 0x1000 - _image_end / 16;

    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.llvm_addrsig) }
}
