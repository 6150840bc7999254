import { describe, expect, it } from 'vitest';
import { fileExtension, fileType } from '@/shell/fileTypes';

describe('fileTypes', () => {
    it.each([
        ['photo.PNG', 'png'],
        ['  Report.Final.PDF ', 'pdf'],
        ['backup.tar.gz', 'tar.gz'],
        ['backup.TAR.BZ2', 'tar.bz2'],
        ['data.gz', 'gz'],
        ['README', ''],
        ['.bashrc', 'bashrc'],
        ['trailing.', ''],
    ])('finds the extension of %j: %j', (name, ext) => {
        expect(fileExtension(name)).toBe(ext);
    });

    it.each([
        ['shot.webp', false, 'image', 'Picture', '#10b981', 'file-icon--image'],
        ['clip.ts', false, 'video', 'Film', '#8b5cf6', 'file-icon--video'],
        ['song.flac', false, 'audio', 'Headset', '#ec4899', 'file-icon--audio'],
        ['site.tar.gz', false, 'archive', 'Box', '#f97316', 'file-icon--archive'],
        ['prices.csv', false, 'document', 'Files', '#3b82f6', 'file-icon--doc'],
        ['main.cpp', false, 'code', 'Document', '#6366f1', 'file-icon--code'],
        ['setup.msi', false, 'executable', 'Setting', '#64748b', 'file-icon--exec'],
        ['mystery.xyz', false, 'other', 'Document', '#94a3b8', 'file-icon--file'],
        ['Makefile', false, 'other', 'Document', '#94a3b8', 'file-icon--file'],
        ['photos.png', true, 'folder', 'FolderOpened', '#3b82f6', 'file-icon--folder'],
    ])('%j (folder %s) is %s', (name, isFolder, kind, iconName, color, cls) => {
        expect(fileType(name, isFolder)).toMatchObject({ kind, iconName, color, cls });
    });
});
