// Records as the variant service answers them, for the tests of the variants dialog and page.
import type { ImageVariant } from '@/bridge/types';

export function variant(id: number, fields: Partial<ImageVariant> = {}): ImageVariant {
    return {
        id,
        file_id: `f${id}`,
        filename: `photo-${id}.jpg`,
        folder_id: 3,
        preset_id: 'amz_main_2000',
        preset_name: 'Amazon 主图',
        width: 2000,
        height: 2000,
        fit: 'pad',
        engine: 'vips',
        url: `https://cdn.test/v/${id}.jpg`,
        preview_url: `https://cdn.test/v/${id}.jpg?preview=1`,
        bytes: 1000,
        bytes_str: '1000 B',
        status: 'ready',
        enabled: 1,
        task_id: '',
        error_message: '',
        month_traffic: 0,
        month_traffic_str: '0 B',
        month_requests: 0,
        created_at: 0,
        updated_at: 0,
        created_at_str: '',
        updated_at_str: '',
        ...fields,
    };
}
