// Records as the variant service answers them, for the tests of the variants dialog and page.
import type { ImageVariant, VariantPreset } from '@/bridge/types';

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

/** A preset of `group`, named by its id unless `fields` name it. */
export function preset(id: string, group: string, width = 800, height = 800, fields: Partial<VariantPreset> = {}): VariantPreset {
    return {
        preset_id: id,
        name: id,
        group,
        width,
        height,
        fit: 'cover',
        quality: 90,
        format: 'jpg',
        size_hint: '',
        description: '',
        ...fields,
    };
}
