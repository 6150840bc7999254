// Chart.js registers only what the statistics charts draw, so the rest stays out of the bundle.
import {
    BarController,
    BarElement,
    CategoryScale,
    Chart,
    Filler,
    Legend,
    LineController,
    LineElement,
    LinearScale,
    PointElement,
    Title,
    Tooltip,
} from 'chart.js';

let registered = false;

export function registerCharts(): typeof Chart {
    if (!registered) {
        Chart.register(
            BarController,
            BarElement,
            LineController,
            LineElement,
            PointElement,
            CategoryScale,
            LinearScale,
            Title,
            Tooltip,
            Legend,
            Filler,
        );
        registered = true;
    }
    return Chart;
}
