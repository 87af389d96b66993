/* KALSTERN.EXE for MS-DOS: an MZ header in front of a tiny-model image.
   DOS loads the image 0x100 bytes into the program's segment, right after
   the program segment prefix, exactly where a .COM program would lie, and
   starts it with CS = SS = that segment, IP = 0x100 and SP at the top. */
ENTRY(_start)

SECTIONS
{
    . = 0x100 - 32;
    .header : {
        SHORT(0x5A4D)                                  /* "MZ" */
        SHORT((32 + _image_end - 0x100) % 512)         /* bytes in the last page */
        SHORT((32 + _image_end - 0x100 + 511) / 512)   /* pages in the file */
        SHORT(0)                                       /* relocations */
        SHORT(2)                                       /* header paragraphs */
        SHORT(0x1000 - 0x10 - (_image_end - 0x100 + 15) / 16) /* least extra paragraphs */
        SHORT(0xFFFF)                                  /* most extra paragraphs */
        SHORT(0xFFF0)                                  /* SS, from the image: the PSP's */
        SHORT(0xFFFE)                                  /* SP */
        SHORT(0)                                       /* checksum */
        SHORT(0x100)                                   /* IP */
        SHORT(0xFFF0)                                  /* CS, from the image: the PSP's */
        SHORT(0x1C)                                    /* relocation table */
        SHORT(0)                                       /* overlay */
        LONG(0)
    }
    .text 0x100 : {
        *(.text.start)
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    _image_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.llvm_addrsig) }
}
