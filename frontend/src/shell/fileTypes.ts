// The file-type table shared by the views that show file names.
import type { Component } from 'vue';
import { Box, Document, Film, Files, FolderOpened, Headset, Picture, Setting } from '@element-plus/icons-vue';

export type FileKind = 'folder' | 'image' | 'video' | 'audio' | 'archive' | 'document' | 'code' | 'executable' | 'other';

export interface FileType {
    kind: FileKind;
    icon: Component;
    iconName: string;
    color: string;
    cls: string;
}

interface Row extends FileType {
    extensions: readonly string[];
}

const TABLE: readonly Row[] = [
    {
        kind: 'image',
        icon: Picture,
        iconName: 'Picture',
        color: '#10b981',
        cls: 'file-icon--image',
        extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'ico', 'tif', 'tiff'],
    },
    {
        kind: 'video',
        icon: Film,
        iconName: 'Film',
        color: '#8b5cf6',
        cls: 'file-icon--video',
        extensions: ['mp4', 'avi', 'mkv', 'mov', 'wmv', 'flv', 'webm', 'm4v', 'ts'],
    },
    {
        kind: 'audio',
        icon: Headset,
        iconName: 'Headset',
        color: '#ec4899',
        cls: 'file-icon--audio',
        extensions: ['mp3', 'wav', 'flac', 'aac', 'ogg', 'm4a', 'wma'],
    },
    {
        kind: 'archive',
        icon: Box,
        iconName: 'Box',
        color: '#f97316',
        cls: 'file-icon--archive',
        extensions: ['zip', 'rar', '7z', 'tar', 'gz', 'bz2', 'xz', 'tgz', 'tbz2', 'tar.gz', 'tar.bz2'],
    },
    {
        kind: 'document',
        icon: Files,
        iconName: 'Files',
        color: '#3b82f6',
        cls: 'file-icon--doc',
        extensions: ['pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'txt', 'md', 'rtf', 'csv'],
    },
    {
        kind: 'code',
        icon: Document,
        iconName: 'Document',
        color: '#6366f1',
        cls: 'file-icon--code',
        extensions: [
            'js', 'ts', 'vue', 'go', 'py', 'java', 'html', 'css', 'json', 'xml',
            'sql', 'bat', 'sh', 'php', 'c', 'cpp', 'h', 'yaml', 'yml',
        ],
    },
    {
        kind: 'executable',
        icon: Setting,
        iconName: 'Setting',
        color: '#64748b',
        cls: 'file-icon--exec',
        extensions: ['exe', 'msi', 'cmd'],
    },
];

const FOLDER: FileType = { kind: 'folder', icon: FolderOpened, iconName: 'FolderOpened', color: '#3b82f6', cls: 'file-icon--folder' };
const OTHER: FileType = { kind: 'other', icon: Document, iconName: 'Document', color: '#94a3b8', cls: 'file-icon--file' };

const DOUBLE_EXTENSIONS = new Set(['tar.gz', 'tar.bz2']);

/** The extension of a file name, lower-case, "" when it has none; "tar.gz" and "tar.bz2" count as one. */
export function fileExtension(name: string | null | undefined): string {
    const text = (name ?? '').trim().toLowerCase();
    if (!text.includes('.')) return '';
    const parts = text.split('.');
    if (parts.length >= 3) {
        const double = parts.slice(-2).join('.');
        if (DOUBLE_EXTENSIONS.has(double)) return double;
    }
    return parts[parts.length - 1];
}

export function fileType(name: string | null | undefined, isFolder = false): FileType {
    if (isFolder) return FOLDER;
    const ext = fileExtension(name);
    const row = ext === '' ? undefined : TABLE.find((r) => r.extensions.includes(ext));
    if (!row) return OTHER;
    return { kind: row.kind, icon: row.icon, iconName: row.iconName, color: row.color, cls: row.cls };
}
